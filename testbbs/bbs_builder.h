// Builds whole TAG installations for tests and the demo: TAG's own files, message areas
// of both kinds with realistic messages, the door's configuration and sysop files.
//
// Two steps: MakeDemoInstallation() (testbbs/demo_installation.h) gives the model of an
// installation (testbbs/installation.h: users, boards, nodes, configuration), which a test
// may change before WriteInstallation() (testbbs/installation_writer.h) writes it through the
// system's own record codecs and message writers. Each file group also has a writer of its
// own, so that a test can rewrite, say, MBOARDS.DAT after changing a board.
#pragma once

#include "testbbs/demo_installation.h"
#include "testbbs/installation.h"
#include "testbbs/installation_writer.h"
