#pragma once

// Typing helpers for view tests live in the shared test kit.
#include "support/view_test_kit.h"
