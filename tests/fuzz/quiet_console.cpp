// The fuzzers run millions of inputs: what the module prints is dropped, not kept.
extern "C" void Rprintf(const char*, ...) {}
