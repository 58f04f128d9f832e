#pragma once

namespace palvenor {

class Container;

// Puts the document outbox into the outbox run: its sign run in the signing step and its
// report run after the sale upload; the settings page of certificates and CAF files.
void registerSiiFeature(Container& container);

}  // namespace palvenor
