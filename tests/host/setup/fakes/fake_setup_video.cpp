// The video step in place of the setup's video sources, for the suites that
// test setup_main and its neighbours: it only leaves its mark in the trace.
#include "setup/video.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

void setup::setup_video() { machine.trace.push_back("setup_video"); }
