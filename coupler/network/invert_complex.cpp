#include "coupler/network/invert_complex.hpp"

#include <array>


namespace velmor {
namespace {

constexpr int PIVOT_LIST_CAPACITY = 100;

// Bookkeeping of one inversion, 1-based like the matrix: the rows and columns not yet used
// as pivots, and for every pivot its row and column. Lives on the caller's stack.
struct PivotLists {
  std::array<int, PIVOT_LIST_CAPACITY> active_rows{};     // Q
  std::array<int, PIVOT_LIST_CAPACITY> active_cols{};     // P
  std::array<int, PIVOT_LIST_CAPACITY> pivot_col_of{};    // R(row)
  std::array<int, PIVOT_LIST_CAPACITY> pivot_row_of{};    // K(col)

  int& active_row(int a) { return active_rows[a - 1]; }     // Q(a)
  int& active_col(int b) { return active_cols[b - 1]; }     // P(b)
  int& pivot_col(int row) { return pivot_col_of[row - 1]; }  // R(row)
  int& pivot_row(int col) { return pivot_row_of[col - 1]; }  // K(col)
};

struct Pivot {
  Complex value{};
  int list_row = 0;  // position in the active row list
  int list_col = 0;  // position in the active column list
  int row = 0;
  int col = 0;
};

// Scans the m active rows (outer) and columns (inner) by list position. A candidate takes
// over when its modulus rounded to 32 bits exceeds the wide modulus of the current best, so
// of equal moduli the first one met stays unless rounding raises a later one.
//
// Most candidates are clearly smaller than the best so far: their squared modulus, exact
// enough in double, is compared first, and the rounded modulus is formed only for those that
// rounding could lift above the best (rounding to 32 bits raises a modulus by less than 2^-24
// of it).
Pivot find_pivot(const ComplexMatrix& A, PivotLists& lists, int m) {
  constexpr double CLEARLY_SMALLER = 1.0 - 0x1p-20;
  Pivot best;
  double best_modulus = 0.0;
  double threshold = 0.0;  // squared moduli below this cannot take over
  for (int a = 1; a <= m; ++a) {
    for (int b = 1; b <= m; ++b) {
      const Complex& x = at(A, lists.active_row(a), lists.active_col(b));
      const double squared = double(x.re) * x.re + double(x.im) * x.im;
      if (squared < threshold || squared == 0.0) continue;
      if (double(cabs(x)) > best_modulus) {
        best = {x, a, b, lists.active_row(a), lists.active_col(b)};
        best_modulus = cabs_wide(x);
        threshold = best_modulus * best_modulus * CLEARLY_SMALLER;
      }
    }
  }
  return best;
}

// Divides the pivot row by the pivot, leaving 1/pivot at the pivot position, and clears the
// pivot column from every other row, leaving -t/pivot there. Every element of a row other
// than the pivot row becomes A(i, j) - t(i) A(pr, j) with t(i) its row's old pivot-column
// element; the elements are independent of one another, so they are updated column by
// column, which walks the storage contiguously.
void eliminate(ComplexMatrix& A, const Pivot& pivot, int n) {
  at(A, pivot.row, pivot.col) = Complex{1.0f, 0.0f};
  for (int j = 1; j <= n; ++j) at(A, pivot.row, j) = cdiv(at(A, pivot.row, j), pivot.value);
  std::array<Complex, MAX_MODES> t{};
  for (int i = 1; i <= n; ++i) {
    if (i == pivot.row) continue;
    t[i - 1] = at(A, i, pivot.col);
    at(A, i, pivot.col) = Complex{0.0f, 0.0f};
  }
  for (int j = 1; j <= n; ++j) {
    const Complex pivot_row_element = at(A, pivot.row, j);
    Complex* column = &at(A, 1, j);
    for (int i = 0; i < n; ++i) {
      if (i + 1 == pivot.row) continue;
      column[i] = csub(column[i], cmul(t[i], pivot_row_element));
    }
  }
}

void swap_rows(ComplexMatrix& A, int r1, int r2, int n) {
  for (int c = 1; c <= n; ++c) {
    const Complex held = at(A, r1, c);
    at(A, r1, c) = at(A, r2, c);
    at(A, r2, c) = held;
  }
}

void swap_cols(ComplexMatrix& A, int c1, int c2, int n) {
  for (int r = 1; r <= n; ++r) {
    const Complex held = at(A, r, c1);
    at(A, r, c1) = at(A, r, c2);
    at(A, r, c2) = held;
  }
}

// The row that stands at position r belongs at position R(r): follow the cycles of R by
// exchanges until every row is home.
void restore_rows(ComplexMatrix& A, PivotLists& lists, int n) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int j = 1; j <= n; ++j) {
      const int r = lists.pivot_col(j);
      if (r == j) continue;
      swap_rows(A, j, r, n);
      lists.pivot_col(j) = lists.pivot_col(r);
      lists.pivot_col(r) = r;
      exchanged = true;
    }
  }
}

// The column that stands at position c belongs at position K(c).
void restore_cols(ComplexMatrix& A, PivotLists& lists, int n) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int j = 1; j <= n; ++j) {
      const int c = lists.pivot_row(j);
      if (c == j) continue;
      swap_cols(A, j, c, n);
      lists.pivot_row(j) = lists.pivot_row(c);
      lists.pivot_row(c) = c;
      exchanged = true;
    }
  }
}

}  // namespace

MatrixStatus invert_complex(ComplexMatrix& A, int n) {
  if (n <= 0) return MatrixStatus::ok;
  PivotLists lists;
  for (int i = 1; i <= n; ++i) {
    lists.active_row(i) = i;
    lists.active_col(i) = i;
  }
  for (int step = 1; step <= n; ++step) {
    const int m = n - step + 1;
    const Pivot pivot = find_pivot(A, lists, m);
    if (cabs_wide(pivot.value) == 0.0) return MatrixStatus::singular;
    lists.pivot_col(pivot.row) = pivot.col;
    lists.pivot_row(pivot.col) = pivot.row;
    lists.active_row(pivot.list_row) = lists.active_row(m);
    lists.active_col(pivot.list_col) = lists.active_col(m);
    eliminate(A, pivot, n);
  }
  restore_rows(A, lists, n);
  restore_cols(A, lists, n);
  return MatrixStatus::ok;
}

}  // namespace velmor
