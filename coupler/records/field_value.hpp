#pragma once
// Values written by, and targets filled by, one formatted record statement.

namespace velmor::records {

// One value of a write statement's list: a 32-bit integer (for Iw) or a 32-bit real (for Ew.d).
struct FieldValue {
  enum class Kind : unsigned char { integer, real };
  Kind kind;
  int integer = 0;
  float real = 0.0f;

  FieldValue(int v) : kind(Kind::integer), integer(v) {}    // NOLINT(google-explicit-constructor)
  FieldValue(float v) : kind(Kind::real), real(v) {}        // NOLINT(google-explicit-constructor)
};

// One target of a read statement's list.
struct FieldTarget {
  enum class Kind : unsigned char { integer, real };
  Kind kind;
  int* integer = nullptr;
  float* real = nullptr;

  FieldTarget(int& v) : kind(Kind::integer), integer(&v) {}  // NOLINT(google-explicit-constructor)
  FieldTarget(float& v) : kind(Kind::real), real(&v) {}      // NOLINT(google-explicit-constructor)
};

}  // namespace velmor::records
