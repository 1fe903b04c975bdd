// Leak checking for the engine tests, which load and unload the FFmpeg libraries. Unloading them
// leaves the sanitizer's record of the threads' dynamic TLS pointing into freed thread vectors
// (glibc moves them when a loaded library needs more TLS slots), and scanning it at exit crashes.
// TLS is therefore not scanned as a root; that can only add reports, never hide a leak. The thread
// vector glibc allocated for the libraries is then reachable from TLS alone and is suppressed.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_resize_dtv\n";
}
#endif
