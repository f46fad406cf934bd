/*
 * Replaces the arithmetic between the markers E{ and E} in a block line by its printed value.
 * PostExpandExpressions sets up a formatter, PostExprExpand finds the expressions, and
 * CPostExpression turns each into blank-separated postfix and works it out on a stack of floats.
 * The value is printed with decimals taken from the operands. A failed expression prints as 0, so
 * the failure travels separately, first as the formatter's error and then as the posting status.
 */
#include "postexpr.h"

#include <math.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "pwr.h"
#include "textconv.h"
#include "ustr.h"
#include "wstr.h"

namespace {

// PostExpandExpressions writes only -1 here, so a failure on one line survives the good lines
// after it until PostSetPostingStatus stores another value.
int g_postingStatus = 0;

constexpr char16_t kBlank = u' ';

// Moves the top operator to the output; the stack must not be empty. The blank after it is what
// lets NextToken split the postfix again.
void PopInto(std::u16string& stack, std::u16string* postfix) {
  postfix->push_back(stack.back());
  postfix->push_back(kBlank);
  stack.pop_back();
}

}  // namespace

bool CPostExpression::IsNumberChar(char16_t ch) { return (ch >= u'0' && ch <= u'9') || ch == u'.'; }

bool CPostExpression::IsOperatorChar(char16_t ch) {
  return ch == u'*' || ch == u'+' || ch == u'-' || ch == u'/' || ch == u'^';
}

// The 0 for '(' makes the popping loop of InfixToPostfix stop at an open parenthesis, because no
// operator ranks that low.
int CPostExpression::Precedence(char16_t ch) {
  switch (ch) {
    case u'^': return 4;
    case u'*':
    case u'/': return 3;
    case u'+':
    case u'-': return 2;
    default: return 0;
  }
}

bool CPostExpression::IsRightAssociative(char16_t ch) { return ch == u'^'; }

bool CPostExpression::HasOperator(const std::u16string& text) {
  return text.find_first_of(u"+-/*^") != std::u16string::npos;
}

// Operands go straight to the output, while operators wait on the stack until one of equal or
// lower rank, a ')' or the end releases them. 2+3*4 becomes "2 3 4 * + ", and 2*-3 becomes "2 -3 *
// ".
bool CPostExpression::InfixToPostfix(const std::u16string& infix, std::u16string* postfix) {
  postfix->clear();
  std::u16string stack;
  char16_t last = 0;
  const size_t n = infix.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t ch = infix[i];
    const bool hasNext = i + 1 < n;
    // A '-' where no operand can end is the sign of the number after it:
    // "2*-3" is -6, and so is "5+[NEXT_Z]" with a negative Z well formed.
    const bool sign = ch == u'-' && (i == 0 || infix[i - 1] == u'(' || IsOperatorChar(infix[i - 1]));
    if (IsNumberChar(ch) || sign) {
      postfix->push_back(ch);
      const char16_t next = hasNext ? infix[i + 1] : 0;
      // The blank that ends a number is written only before an operator, a parenthesis or the end,
      // so 12.5 stays one token. A foreign character writes no blank, but the next pass rejects
      // it.
      const bool numberGoesOn = hasNext && !IsOperatorChar(next) && next != u'(' && next != u')';
      if (!numberGoesOn) postfix->push_back(kBlank);
      last = ch;
    } else if (ch == u'(') {
      stack.push_back(ch);
      last = ch;
    } else if (ch == u')' && !stack.empty()) {
      while (!stack.empty() && stack.back() != u'(') PopInto(stack, postfix);
      if (stack.empty()) return false;
      stack.pop_back();
      last = ch;
    } else if (!IsOperatorChar(ch)) {
      return false;
    } else if (ch == u'+' && hasNext && IsNumberChar(infix[i + 1]) &&
               (i == 0 || IsOperatorChar(last) || last == u'(')) {
      // A unary plus adds nothing to the postfix. Stacked as an operator it would lack its left
      // operand, and +5 would fail as a syntax error.
      explicitPlus_ = true;
    } else {
      // Equal rank pops for the left-associative operators, so 8-3-2 is (8-3)-2 = 3. A '^' pops
      // nothing, so 2^3^2 is 2^9 = 512.
      if (!IsRightAssociative(ch)) {
        while (!stack.empty() && Precedence(stack.back()) >= Precedence(ch)) PopInto(stack, postfix);
      }
      stack.push_back(ch);
      last = ch;
    }
  }
  while (!stack.empty()) PopInto(stack, postfix);
  return true;
}

bool CPostExpression::NextToken(const std::u16string& postfix, size_t* position, float* number, char16_t* op) {
  const size_t start = *position;
  size_t end = postfix.find(kBlank, start);
  end = end == std::u16string::npos ? postfix.size() : end + 1;
  *position = end;
  const std::u16string token = WStrTrim(postfix.substr(start, end - start));
  if (token.empty()) {
    *op = kBlank;
    return false;
  }
  if (token.size() == 1 && IsOperatorChar(token[0])) {
    *op = token[0];
    return false;
  }
  *number = static_cast<float>(UStrToDouble(token.c_str()));
  return true;
}

// Numbers wait on the stack, and an operator replaces the top two by its result: "8 2 / " leaves
// 4. The value stays 0 unless the whole postfix succeeds and leaves exactly one number.
bool CPostExpression::EvaluatePostfix(const std::u16string& postfix, float* value) {
  *value = 0.0f;
  std::vector<float> stack;
  size_t position = 0;
  while (position < postfix.size()) {
    float number = 0.0f;
    char16_t op = 0;
    if (NextToken(postfix, &position, &number, &op)) {
      if (!std::isfinite(number)) {
        error_ = POSTEXPR_NOT_FINITE;
        return false;
      }
      stack.push_back(number);
      continue;
    }
    if (stack.size() < 2) {
      error_ = POSTEXPR_SYNTAX;
      return false;
    }
    const float b = stack.back();
    stack.pop_back();
    const float a = stack.back();
    stack.pop_back();
    float c = 0.0f;
    switch (op) {
      case u'*': c = a * b; break;
      case u'+': c = a + b; break;
      case u'-': c = a - b; break;
      case u'/':
        // Tested before dividing, so that 1/0 and 0/0 report a division by zero and not a result
        // that is not finite.
        if (b == 0.0f) {
          error_ = POSTEXPR_DIVIDE_BY_ZERO;
          return false;
        }
        c = a / b;
        break;
      case u'^': c = powf(a, b); break;
      default: error_ = POSTEXPR_SYNTAX; return false;
    }
    // 0^-1, (-8)^0.5 and overflows have no value to print, as 1/0 has none.
    if (!std::isfinite(c)) {
      error_ = POSTEXPR_NOT_FINITE;
      return false;
    }
    stack.push_back(c);
  }
  if (stack.size() != 1) {
    error_ = POSTEXPR_SYNTAX;
    return false;
  }
  *value = stack.back();
  return true;
}

bool CPostExpression::Calculate(const std::u16string& text) {
  error_ = POSTEXPR_OK;
  explicitPlus_ = false;
  result_ = 0.0f;
  std::u16string infix = text;
  WStrRemoveSpaces(infix);
  std::u16string postfix;
  if (!InfixToPostfix(infix, &postfix)) {
    error_ = POSTEXPR_SYNTAX;
    return false;
  }
  return EvaluatePostfix(postfix, &result_);
}

// False has two meanings here, a plain number or a failed calculation. The caller tells them apart
// with HasOperator, as ValueText does, and GetError belongs to this text only when it has an
// operator.
bool CPostExpression::Evaluate(const std::u16string& text, float* value) {
  if (HasOperator(text)) {
    const bool ok = Calculate(text);
    *value = result_;
    return ok;
  }
  *value = static_cast<float>(UStrToDouble(text.c_str()));
  return false;
}

POSTEXPR_t* PostExprInit(POSTEXPR_t* formatter) {
  formatter->evaluator = CPostExpression();
  formatter->error = POSTEXPR_OK;
  formatter->trimZeros = false;
  formatter->decimals = -1;
  formatter->deriveFormat = false;
  formatter->plusSign = false;
  return formatter;
}

void PostExprDestroy(POSTEXPR_t*) {}

bool PostExprContains(const POSTEXPR_t*, const char16_t* text) {
  if (text == nullptr) return false;
  const std::u16string_view view(text);
  return view.find(POSTEXPR_START) != std::u16string_view::npos && view.find(POSTEXPR_END) != std::u16string_view::npos;
}

// Looks at the operands as written, not at the value. 1.25+2.5 gives 2 decimals with trimming.
// 1.50+2 also gives 2, but the final 0 of 1.50 turns trimming off, so the value prints as 3.50.
void PostExprDeriveFormat(POSTEXPR_t* formatter, const std::u16string& expression) {
  std::u16string operands = expression;
  for (char16_t& ch : operands) {
    if (std::u16string_view(u"+-*/^()").find(ch) != std::u16string_view::npos) ch = kBlank;
    if (ch == u',') ch = u'.';
  }
  std::vector<std::u16string> pieces;
  WStrSplit(operands, pieces, kBlank);
  int smallest = INT_MAX;
  int largest = 0;
  bool endsInZero = false;
  for (const std::u16string& operand : pieces) {
    const size_t point = operand.find(u'.');
    if (point == std::u16string::npos) {
      // A whole operand counts as 0 decimals, so 2*1.5 is trimmed and prints as 3, while 2+3 keeps
      // decimals at 0 and prints as 5.
      smallest = 0;
      continue;
    }
    const int decimals = static_cast<int>(operand.size() - point - 1);
    if (decimals < smallest) smallest = decimals;
    if (decimals > largest) largest = decimals;
    if (operand.back() == u'0') endsInZero = true;
  }
  formatter->trimZeros = !endsInZero && smallest != largest;
  formatter->decimals = largest;
}

int PostExprGetError(const POSTEXPR_t* formatter) { return formatter->error; }
int PostExprGetDecimals(const POSTEXPR_t* formatter) { return formatter->decimals; }
void PostExprSetDecimals(POSTEXPR_t* formatter, int decimals) { formatter->decimals = decimals; }
bool PostExprGetTrimZeros(const POSTEXPR_t* formatter) { return formatter->trimZeros; }
void PostExprSetTrimZeros(POSTEXPR_t* formatter, bool trim) { formatter->trimZeros = trim; }
void PostExprSetDeriveFormat(POSTEXPR_t* formatter, bool derive) { formatter->deriveFormat = derive; }
void PostExprSetPlusSign(POSTEXPR_t* formatter, bool plus) { formatter->plusSign = plus; }

namespace {

// The C library's "%f", "%+f", "%.*f" or "%+.*f" in the C locale.
std::string PrintValue(double value, int decimals, bool sign) {
  // Must stay alive through every snprintf below, because TrimZeros looks for '.' as the decimal
  // point.
  TextConvCLocaleScope cLocale;
  const char* format = decimals < 0 ? (sign ? "%+f" : "%f") : (sign ? "%+.*f" : "%.*f");
  char small[64];
  int length = decimals < 0 ? std::snprintf(small, sizeof small, format, value)
                            : std::snprintf(small, sizeof small, format, decimals, value);
  if (length < 0) return std::string();
  // snprintf returns the length of the full text without its terminator, so a length equal to the
  // buffer size already means a cut text that must be printed again.
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string large(static_cast<size_t>(length) + 1, '\0');
  if (decimals < 0) {
    std::snprintf(large.data(), large.size(), format, value);
  } else {
    std::snprintf(large.data(), large.size(), format, decimals, value);
  }
  large.resize(length);
  return large;
}

void TrimZeros(std::string& text) {
  // Without this test a whole number would lose its own zeros and 100 would become 1. With a
  // point, 3.50 becomes 3.5 and 3.00 becomes 3.
  if (text.find('.') == std::string::npos) return;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
}

bool IsOutside(const uint8_t* outside, size_t i) { return outside != nullptr && outside[i] != 0; }

// The first marker at or after from whose two characters belong to the definition.
size_t FindMarker(const std::u16string& text, const char16_t* marker, size_t from, const uint8_t* outside) {
  // If either character of a marker came from outside, the search goes on one character later. The
  // flags, when given, must cover the whole text.
  for (size_t at = text.find(marker, from); at != std::u16string::npos; at = text.find(marker, at + 1)) {
    if (!IsOutside(outside, at) && !IsOutside(outside, at + 1)) return at;
  }
  return std::u16string::npos;
}

// Works out one expression and gives its printed value.
std::string ValueText(POSTEXPR_t* formatter, const std::u16string& expression) {
  float value = 0.0f;
  bool sign = false;
  if (formatter->evaluator.Evaluate(expression, &value)) {
    if (formatter->deriveFormat) PostExprDeriveFormat(formatter, expression);
    sign = formatter->plusSign && formatter->evaluator.HadExplicitPlus();
  } else if (CPostExpression::HasOperator(expression)) {
    value = 0.0f;
    formatter->error = formatter->evaluator.GetError();
  } else if (!std::isfinite(value)) {
    value = 0.0f;
    formatter->error = POSTEXPR_NOT_FINITE;
  }
  std::string printed = PrintValue(static_cast<double>(value), formatter->decimals, sign);
  if (formatter->trimZeros) TrimZeros(printed);
  return printed;
}

}  // namespace

// The result grows in a second string because outside is indexed by the original text, whose
// positions must hold until the last marker is found. "X E{1+2E} Y" becomes "X 3 Y". A failed
// expression does not stop the ones after it.
int PostExprExpand(POSTEXPR_t* formatter, std::u16string& text, const uint8_t* outside) {
  formatter->error = POSTEXPR_OK;
  std::u16string result;
  size_t position = 0;
  for (;;) {
    const size_t start = FindMarker(text, POSTEXPR_START, position, outside);
    if (start == std::u16string::npos) break;
    const size_t end = FindMarker(text, POSTEXPR_END, start + 2, outside);
    if (end == std::u16string::npos || end == start + 2) break;
    result.append(text, position, start - position);
    const std::string printed = ValueText(formatter, text.substr(start + 2, end - start - 2));
    result.append(printed.begin(), printed.end());
    position = end + 2;
  }
  if (position == 0) return formatter->error != POSTEXPR_OK ? -1 : 0;
  result.append(text, position, std::u16string::npos);
  text.swap(result);
  return formatter->error != POSTEXPR_OK ? -1 : 0;
}

int PostExpandExpressions(std::u16string& line, const POSTDEF_t* def, const uint8_t* outside) {
  POSTEXPR_t formatter;
  PostExprInit(&formatter);
  PostExprSetDeriveFormat(&formatter, true);
  PostExprSetPlusSign(&formatter, def != nullptr && def->GENERAL_OutputPlusSign == 1);
  if (PostExprContains(&formatter, line.c_str()) && PostExprExpand(&formatter, line, outside) != 0) {
    PostSetPostingStatus(-1);
  }
  PostExprDestroy(&formatter);
  return 0;
}

int PostGetPostingStatus() { return g_postingStatus; }

void PostSetPostingStatus(int status) { g_postingStatus = status; }
