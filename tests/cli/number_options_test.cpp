// The command-line number checks every host tool uses.
#include <gtest/gtest.h>

#include "cli/number_options.hpp"

using namespace vexo::cli;

namespace {

struct NumberCase {
  const char* text;
  double value;         // when accepted
  const char* refusal;  // part of the reason, or nullptr when accepted
};

TEST(NumberOptions, DecimalNumbersInRange) {
  constexpr NumberCase cases[] = {
      {"3", 3.0, nullptr},          {"+3", 3.0, nullptr},        {"-2.5", -2.5, nullptr},
      {"1e1", 10.0, nullptr},       {"10", 10.0, nullptr},       {"-10", -10.0, nullptr},
      {"nan", 0, "not a finite"},   {"-inf", 0, "not a finite"}, {"infinity", 0, "not a finite"},
      {"1e999", 0, "out of range"}, {"3x", 0, "not a number"},   {" 3", 0, "not a number"},
      {"3 ", 0, "not a number"},    {"", 0, "not a number"},     {"+", 0, "not a number"},
      {"+-3", 0, "not a number"},   {"0x10", 0, "not a number"}, {"10.001", 0, "outside -10 to 10"},
  };
  for (const NumberCase& c : cases) {
    const Reading<double> r = read_number(c.text, -10.0, 10.0);
    if (c.refusal) {
      EXPECT_NE(r.problem.find(c.refusal), std::string::npos) << c.text << ": " << r.problem;
      EXPECT_NE(r.problem.find(std::string("'") + c.text + "'"), std::string::npos) << r.problem;
    } else {
      EXPECT_EQ(r.problem, "") << c.text;
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

TEST(NumberOptions, TimesAreNeverNegative) {
  EXPECT_EQ(read_seconds("0", 5).problem, "");
  EXPECT_EQ(read_seconds("5", 5).value, 5.0);
  EXPECT_NE(read_seconds("-5", 5).problem.find("negative"), std::string::npos);
  EXPECT_NE(read_seconds("-0.001", 5).problem.find("negative"), std::string::npos);
  EXPECT_NE(read_seconds("6", 5).problem.find("outside 0 to 5"), std::string::npos);
  EXPECT_NE(read_seconds("nan", 5).problem.find("not a finite"), std::string::npos);
}

TEST(NumberOptions, WholeAndHexadecimalNumbers) {
  struct Case {
    const char* text;
    int base;
    std::int64_t value;
    const char* refusal;
  };
  constexpr Case cases[] = {
      {"255", 10, 255, nullptr},
      {"ff", 16, 255, nullptr},
      {"0x04", 16, 4, nullptr},
      {"FF", 16, 255, nullptr},
      {"1ff", 16, 0, "outside 0h to FFh"},
      {"zz", 16, 0, "not a hexadecimal"},
      {"0x", 16, 0, "not a hexadecimal"},
      {"256", 10, 0, "outside 0 to 255"},
      {"5.5", 10, 0, "not a whole"},
      {"-1", 10, 0, "outside"},
      {"99999999999999999999", 10, 0, "outside"},
      {"1 ", 10, 0, "not a whole"},
  };
  for (const Case& c : cases) {
    const Reading<std::int64_t> r = read_whole_number(c.text, 0, 255, c.base);
    if (c.refusal) {
      EXPECT_NE(r.problem.find(c.refusal), std::string::npos) << c.text << ": " << r.problem;
    } else {
      EXPECT_EQ(r.problem, "") << c.text;
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

TEST(NumberOptions, ParsingNamesTheOption) {
  CLI::App app;
  double gain = 0;
  app.add_option("--gain", gain)->check(number_in(-10, 10));
  try {
    app.parse(std::vector<std::string>{"nan", "--gain"});
    FAIL() << "nan taken";
  } catch (const CLI::ValidationError& e) {
    EXPECT_STREQ(e.what(), "--gain: 'nan' is not a finite number");
  }
  app.parse(std::vector<std::string>{"+2.5", "--gain"});
  EXPECT_EQ(gain, 2.5);
  EXPECT_THROW(value_of(read_seconds("-5", 10), "--key"), CLI::ValidationError);
}

}  // namespace
