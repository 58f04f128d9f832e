#pragma once

namespace palvenor {

class Container;

// Puts the features' implementations in place of the shell's do-nothing defaults
// (core/services/background_services.h) before anything reads them. Called once by main on
// the root container; tests build their own containers with fakes instead.
void wireFeatureServices(Container& container);

}  // namespace palvenor
