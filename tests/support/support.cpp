// Test support is header-only so far; this unit keeps the library non-empty.
