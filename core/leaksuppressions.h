#pragma once

// Included once by each program's main(). In the sanitizer build, what LeakSanitizer should not
// report at exit: OpenSSL, which Qt loads for https, keeps state for the life of the process that
// nothing frees when it ends.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
#endif
