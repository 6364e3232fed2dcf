// The tests' name for the shared import-table patch: a test replaces what the
// system cannot be made to answer (integrity, package graph, identity, event
// tracing, debugger output) in the import table of the module under test, and
// the production code keeps its plain Win32 calls.
#pragma once

#include "common/import_patch.h"

namespace testing_support {

using ScopedImportHook = common::ImportPatch;
using common::FindImportSlot;

}  // namespace testing_support
