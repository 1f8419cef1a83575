// Names for the rows of a parameterised test, so that a failing row reads
// as its case rather than as a number. Builds for Windows as well.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// For tables whose rows carry their own Name: the row's name.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& Info) const {
    return std::string(Info.param.Name);
  }
};

// For a table of two rows, true and false: the name of each.
inline auto BoolRowNames(const char* IfTrue, const char* IfFalse) {
  return [=](const ::testing::TestParamInfo<bool>& Info) {
    return std::string(Info.param ? IfTrue : IfFalse);
  };
}

}  // namespace test_support
