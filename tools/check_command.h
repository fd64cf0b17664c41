#pragma once

// insertion-plan check [--solution FILE] [--json] [--ignore CODES]
// [--errors-only] [FILE|-]: the findings of
// the core's check of an instance document (and of a solution for it), as
// compiler-style lines or as one JSON document.
// Exit status: 0 no error (warnings allowed), 1 errors, 2 usage or file error.
// argv[0] is "check".
int runCheckCommand(int argc, char** argv);
