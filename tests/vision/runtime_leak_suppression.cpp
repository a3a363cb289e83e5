// LeakSanitizer's suppressions for the runner tests: the inference runtime now and then leaves
// one small object of its own at exit (depending on its threads' timing when many sessions were
// opened and closed in one process), reported with no frame past the runtime's library. Objects
// allocated inside that library are therefore not reported; the program's own allocations still
// are.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}
