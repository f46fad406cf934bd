// Arithmetic in block lines: an expression between "E{" and "E}" is replaced
// by its value, worked out in single precision and printed in the C locale.
#pragma once

#include <cstdint>
#include <string>

struct POSTDEF_t;

// Markers around an expression.
inline constexpr char16_t POSTEXPR_START[] = u"E{";
inline constexpr char16_t POSTEXPR_END[] = u"E}";

enum PostExprError : int32_t {
  POSTEXPR_OK = 0,
  POSTEXPR_SYNTAX = 1,  // cannot be converted, or leaves no single value
  POSTEXPR_DIVIDE_BY_ZERO = 2,
  POSTEXPR_NOT_FINITE = 3,  // a value beyond the float range, or not a number
};

// Infix to postfix conversion and a stack evaluator over floats. Numbers are
// digits and '.'; a '-' at the start, after '(' or after an operator is the
// sign of the number after it; a unary '+' is dropped and remembered.
class CPostExpression {
 public:
  CPostExpression() = default;

  // With an operator: Calculate, its answer and the result. Without one:
  // the text's leading number and false (a plain number, not an error).
  bool Evaluate(const std::u16string& text, float* value);
  // Resets the state, drops white space, converts and evaluates; the value
  // is in Result(). False on an error (GetError says which).
  bool Calculate(const std::u16string& text);
  // Blank-separated postfix; false on a character that is not part of an
  // expression or on a ')' without its '('.
  bool InfixToPostfix(const std::u16string& infix, std::u16string* postfix);
  bool EvaluatePostfix(const std::u16string& postfix, float* value);
  // The postfix token at *position (which moves past its blank): true with
  // *number for a number; false with *op for an operator (' ' when empty).
  bool NextToken(const std::u16string& postfix, size_t* position, float* number, char16_t* op);

  static bool HasOperator(const std::u16string& text);
  static int Precedence(char16_t ch);  // '^' 4, '*' '/' 3, '+' '-' 2, others 0
  static bool IsRightAssociative(char16_t ch);
  static bool IsNumberChar(char16_t ch);
  static bool IsOperatorChar(char16_t ch);

  int GetError() const { return error_; }
  bool HadExplicitPlus() const { return explicitPlus_; }
  float Result() const { return result_; }

 private:
  bool explicitPlus_ = false;
  float result_ = 0.0f;
  int error_ = POSTEXPR_OK;
};

// How the values of one line's expressions are printed.
struct POSTEXPR_t {
  CPostExpression evaluator;
  int32_t error;      // 0, or the code of the last expression that failed
  bool trimZeros;     // drop trailing zeros of a printed value
  int32_t decimals;   // -1: "%f"; else that many decimals
  bool deriveFormat;  // take trimZeros and decimals from each expression's operands
  bool plusSign;      // print the sign of a value written with a unary '+'
};

// Fresh state: no error, no trimming, decimals -1, no derivation, no sign.
POSTEXPR_t* PostExprInit(POSTEXPR_t* formatter);
void PostExprDestroy(POSTEXPR_t* formatter);  // holds nothing to free
// True when the text holds both markers (anywhere, in any order).
bool PostExprContains(const POSTEXPR_t* formatter, const char16_t* text);
// Replaces every expression of text by its value. Markers count only where
// outside (one flag a character, may be null) marks none of their
// characters: text from outside the definition never forms an expression.
// An "E}" before any "E{", an "E{" without an "E}" after it and an empty
// "E{E}" end the work and stay as written. 0, or -1 when an expression
// failed (it printed as 0).
int PostExprExpand(POSTEXPR_t* formatter, std::u16string& text, const uint8_t* outside = nullptr);
// Decimals: the most digits behind a '.' among the operands; trimming when
// operands differ in their decimals and none ends in '0'.
void PostExprDeriveFormat(POSTEXPR_t* formatter, const std::u16string& expression);
int PostExprGetError(const POSTEXPR_t* formatter);
int PostExprGetDecimals(const POSTEXPR_t* formatter);
void PostExprSetDecimals(POSTEXPR_t* formatter, int decimals);
bool PostExprGetTrimZeros(const POSTEXPR_t* formatter);
void PostExprSetTrimZeros(POSTEXPR_t* formatter, bool trim);
void PostExprSetDeriveFormat(POSTEXPR_t* formatter, bool derive);
void PostExprSetPlusSign(POSTEXPR_t* formatter, bool plus);

// The expression step of a block line: formats derived from the operands, the
// sign printed when GENERAL_OutputPlusSign is 1. A failed expression sets the
// posting status to -1. Returns 0.
int PostExpandExpressions(std::u16string& line, const POSTDEF_t* def, const uint8_t* outside = nullptr);

// The status of the posting run, process-wide: 0, or -1 once an expression
// failed. The run resets it when it starts.
[[nodiscard]] int PostGetPostingStatus();
void PostSetPostingStatus(int status);
