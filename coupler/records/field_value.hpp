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

// One target of a read statement's list, with the name of the quantity it holds for the
// report of a read that fails (null: unnamed).
struct FieldTarget {
  enum class Kind : unsigned char { integer, real };
  Kind kind;
  int* integer = nullptr;
  float* real = nullptr;
  const char* name = nullptr;

  FieldTarget(int& v, const char* quantity = nullptr)  // NOLINT(google-explicit-constructor)
      : kind(Kind::integer), integer(&v), name(quantity) {}
  FieldTarget(float& v, const char* quantity = nullptr)  // NOLINT(google-explicit-constructor)
      : kind(Kind::real), real(&v), name(quantity) {}
};

}  // namespace velmor::records
