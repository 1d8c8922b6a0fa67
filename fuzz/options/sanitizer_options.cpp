// The sanitizers' defaults for the libFuzzer programs (an ASAN_OPTIONS in the
// environment still overrides them). Every allocation records the stack it
// came from, and the kit allocates for nearly every text it handles: five
// frames name the routine that allocated, where the default thirty cost a
// fifth of a target's time. What is detected does not change, only how much
// of the allocating stack a report shows.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "malloc_context_size=5";
}
