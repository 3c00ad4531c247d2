// Linked into every test program: before any test runs, the list of the
// machine's shared data folders (XDG_DATA_DIRS) names a folder that does not
// exist, so no test sees fonts or another program's camera profiles it did
// not put there itself. A test that wants such folders sets the list.
#include <cstdlib>

namespace {

const bool hidden = [] {
    setenv("XDG_DATA_DIRS", VREL_TEST_NO_SYSTEM_DATA, 1);
    return true;
}();

} // namespace
