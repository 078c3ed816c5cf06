// The fixture of the output file tests, shared by file_io_test.cc and
// file_io_posix_test.cc.
#ifndef QUARNEL_TESTS_FILE_IO_TEST_H_
#define QUARNEL_TESTS_FILE_IO_TEST_H_

#include <gtest/gtest.h>

#include <cstddef>

#include "core/file_io.h"

namespace quarnel {

// Every output test runs with unnamed temporary files, as on Linux file
// systems that have them, and with named ones, the way elsewhere.
class OutputFileTest : public ::testing::TestWithParam<bool> {
 protected:
  OutputFileTest() { UseNamedTemporaryFilesForTesting(named()); }
  ~OutputFileTest() override {
    UseNamedTemporaryFilesForTesting(false);
    ResumeOutputsForTesting();
  }
  bool named() const { return GetParam(); }
  // Files in the folder while one output is under way.
  size_t WhileWriting(size_t finished) const {
    return finished + (OutputsShowWhileWritten() ? 1 : 0);
  }
};

}  // namespace quarnel

#endif  // QUARNEL_TESTS_FILE_IO_TEST_H_
