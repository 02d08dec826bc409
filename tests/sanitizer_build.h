// Whether this test build runs under AddressSanitizer, whose leak check at
// the process's end and whose double-free check the memory tests lean on.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELMORA_TEST_ADDRESS_SANITIZER
#define VELMORA_TEST_ADDRESS_SANITIZER 0
#endif
