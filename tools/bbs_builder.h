// Builds whole TAG installations for tests and the demo: TAG's own files, message areas
// of both kinds with realistic messages, the door's configuration and sysop files.
//
// Two steps: MakeDemoInstallation() (tools/demo_installation.h) gives the model of an
// installation (tools/installation.h: users, boards, nodes, configuration), which a test
// may change before WriteInstallation() (tools/installation_writer.h) writes it through the
// system's own record codecs and message writers. Each file group also has a writer of its
// own, so that a test can rewrite, say, MBOARDS.DAT after changing a board.
#pragma once

#include "tools/demo_installation.h"
#include "tools/installation.h"
#include "tools/installation_writer.h"
