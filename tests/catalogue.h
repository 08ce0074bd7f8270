// What every build's report must contain: the categories in order, the divisor of the
// base count that gives each one's n, and the operation texts in order.
#pragma once

#include <string>
#include <vector>

struct category {
  std::string name;
  int divisor;  // n = nbase / divisor
  std::vector<std::string> operations;
};

inline const std::vector<category>& catalogue() {
  static const std::vector<category> categories = {
      {"Null Loop", 1, {"{}"}},
      {"Int Operations", 1,
       {"i1++", "i1 = i2", "i1 = i2 + i3", "i1 = i2 - i3", "i1 = i2 * i3", "i1 = i2 / i3",
        "i1 = i2 % i3"}},
      {"Float Operations", 1,
       {"f1 = f2", "f1 = f2 + f3", "f1 = f2 - f3", "f1 = f2 * f3", "f1 = f2 / f3"}},
      {"Numeric Conversions", 1, {"i1 = f1", "f1 = i1"}},
      {"Integer Vector Operations", 1, {"v[i] = i", "v[v[i]] = i", "v[v[v[i]]] = i"}},
      {"Control Structures", 1,
       {"if (i == 5) i1++", "if (i != 5) i1++", "while (i < 0) i1++", "i1 = sum1(i2)",
        "i1 = sum2(i2, i3)", "i1 = sum3(i2, i3, i4)"}},
      {"Input/Output", 100,
       {"fputs(s, fp)", "fgets(s, 9, fp)", "fprintf(fp, sdn, i)", "fscanf(fp, sd, &i1)"}},
      {"Malloc", 100, {"free(malloc(8))", "push(i)", "i1 = pop()"}},
      {"String Functions", 10,
       {"strcpy(s, s0123456789)", "i1 = strcmp(s, s)", "i1 = strcmp(s, sa123456789)"}},
      {"String/Number Conversions", 100,
       {"i1 = atoi(s12345)", "sscanf(s12345, sd, &i1)", "sprintf(s, sd, i)",
        "f1 = atof(s123_45)", "sscanf(s123_45, sf, &f1)", "sprintf(s, sf62, 123.45)"}},
      {"Math Functions", 100,
       {"i1 = rand()", "f1 = log(f2)", "f1 = exp(f2)", "f1 = sin(f2)", "f1 = sqrt(f2)"}},
  };
  return categories;
}

// The operation texts in the order the report prints them.
inline std::vector<std::string> operation_texts() {
  std::vector<std::string> texts;
  for (const auto& c : catalogue()) texts.insert(texts.end(), c.operations.begin(), c.operations.end());
  return texts;
}

// The n of the category an operation belongs to.
inline int n_of(const std::string& text, int nbase) {
  for (const auto& c : catalogue())
    for (const auto& op : c.operations)
      if (op == text) return nbase / c.divisor;
  return 0;
}
