#pragma once

// insertion-plan convert li-lim [options] FILE [-o OUT]: a Li & Lim
// pickup-and-delivery file as an instance document.
// Exit status: 0 written, 1 the file is not of that format, 2 usage or file
// error. argv[0] is "convert".
int runConvertCommand(int argc, char** argv);
