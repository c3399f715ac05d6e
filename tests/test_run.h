// The token of this run of the tests, which every shared-memory object a test makes (and
// anything else a test makes outside $TMPDIR) carries in its name, so that the run's check
// for leftovers looks at what this run made and at nothing of another run or of a user's
// gateway. scripts/test.sh gives it in NIMBREL_TEST_RUN; a program run by hand makes one of
// its own ("p" and its process id). Letters and digits only. Defined in the object every
// test program links (tests/test_surroundings.cpp.in).
#pragma once

extern "C" const char* nimbrel_test_run_token();
#define NIMBREL_TEST_RUN_TOKEN (nimbrel_test_run_token())
