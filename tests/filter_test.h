// The filter and remove-sent jobs as the tests see them, shared by
// filter_test.cc and filter_posix_test.cc.
#ifndef QUARNEL_TESTS_FILTER_TEST_H_
#define QUARNEL_TESTS_FILTER_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_lists.h"
#include "core/form_state.h"
#include "core/run_report.h"
#include "jobs/filter.h"
#include "jobs/remove_sent.h"

namespace quarnel {

// One row describing a job, so that BothJobsTest can run the same test body against either job.
// keeps_listed is true for the filter and false for remove-sent. run takes the form and the sieve
// options and returns the job's JobResult.
struct JobUnderTest {
  const char* name;
  JobKind kind;
  Box list_box;
  Box files_box;
  const char* suffix;
  const char* final_text;
  JobResult (*run)(FormState&, const SieveOptions&);
  bool keeps_listed;
};

// Both final_text strings end in a space. Any exact comparison against them has to include that
// space.
inline const JobUnderTest kFilter = {"filter", JobKind::kFilter, Box::编辑框选择筛选文件,
                                     Box::编辑框添加被筛选文件, "(筛选).txt",
                                     "所有文件筛选完成 ", &FilterJob, true};
inline const JobUnderTest kRemoveSent = {"remove-sent", JobKind::kRemoveSent,
                                         Box::编辑框选择已发名单文件,
                                         Box::编辑框添加已发被筛选文件, "(去掉已发).txt",
                                         "所有文件去掉已发完成 ", &RemoveSentJob, false};

// The text of a list box holding these names.
inline std::string Join(const std::vector<std::string>& names) {
  std::string text;
  // Every name gets CR LF after it, the last one included. An empty vector gives an empty string.
  for (const std::string& name : names) text += name + "\r\n";
  return text;
}

// The parameter points at one of the inline const rows above. Those rows live for the whole
// program, so the pointer stays valid for every test.
class BothJobsTest : public ::testing::TestWithParam<const JobUnderTest*> {};

// gtest allows only letters, digits and underscores in parameter names, and the row's name field
// holds a hyphen, so the name comes from kind instead. Any kind other than kFilter is named
// RemoveSent.
inline std::string JobName(const ::testing::TestParamInfo<const JobUnderTest*>& param) {
  return param.param->kind == JobKind::kFilter ? "Filter" : "RemoveSent";
}

}  // namespace quarnel

#endif  // QUARNEL_TESTS_FILTER_TEST_H_
