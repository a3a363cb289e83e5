// Compiles the test programs' shared precompiled header (tests/support/test_pch.h).
