// Includes one header named by the build (ORVANE_PROBE_HEADER) from a target
// that links one layer: it builds only when that layer may see the header.
#include ORVANE_PROBE_HEADER
