// Included first by every test source (the build's -include): NIMBREL_TEST_DATA is the
// folder tests/data of this checkout. It is found through a function the build generates,
// not spelt as a literal, so that no compiled test object holds the checkout's path.
#pragma once

extern "C" const char* nimbrel_test_data_folder();
#define NIMBREL_TEST_DATA (nimbrel_test_data_folder())
