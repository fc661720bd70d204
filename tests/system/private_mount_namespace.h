// The system tests mount things; they do so in a mount namespace of their own, so
// that nothing they mount is seen by the machine and everything goes with them.
#pragma once

#include <string>

// Moves the calling process (before it starts any thread) into a new mount namespace
// in which every mount is private. False, with the reason, when that is not allowed.
bool EnterPrivateMountNamespace(std::string* error);

// Whether EnterPrivateMountNamespace succeeded in this process, and why not.
bool InPrivateMountNamespace();
const std::string& PrivateMountNamespaceError();
