// Keeps the library non-empty when no message is defined yet.
