// The host's stand-ins for what the extraction reaches on the machine: the
// text screen lives in the fake physical memory, and the final halt throws
// processor_halted so a test sees a fatal path end.
#pragma once

struct processor_halted {};
