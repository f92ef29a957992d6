// Keyboard roads of the windows.
#include <gtest/gtest.h>
