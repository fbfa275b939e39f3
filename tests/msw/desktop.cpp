// SPDX-License-Identifier: MIT
// The unit tests' desktop on Windows.

#include <gtest/gtest.h>

// Windows' desktop deals with a program's windows as the program makes and
// destroys them: there is nothing to wait for.
testing::AssertionResult waitForTheDesktop()
{
    return testing::AssertionSuccess();
}
