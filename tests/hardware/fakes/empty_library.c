/* A library that loads but offers none of a vendor's entry points. */
__attribute__((visibility("default"))) int fake_empty_library_marker(void) { return 0; }
