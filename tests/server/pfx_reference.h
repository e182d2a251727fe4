// The SQL meaning of postfix predicates, for the property tests of comparison lists and key
// ranges: values of columns and constants, their comparison as SQL defines it (texts blank
// padded, floats within the relative tolerance of their width, numbers exactly), the operators,
// and random predicate trees in postfix order evaluated by a caller's atom reference.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pfx_fixture.h"

namespace zref {

// Random choices from one seed: the base of the property tests' generators.
class Picker {
 public:
  explicit Picker(uint32_t seed) : rng_(seed) {}
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string Text(int n, const char* letters = " AB") {
    std::string s;
    const int k = static_cast<int>(std::strlen(letters));
    for (int i = 0; i < n; ++i) s += letters[Pick(k)];
    return s;
  }

 private:
  std::mt19937 rng_;
};

// An SQL value of a column or a constant.
struct Sql {
  enum Kind { kNull, kNumber, kText, kFloat, kOther } kind = kNull;
  double number = 0;  // kNumber and kFloat
  std::string text;   // kText
  int width = 0;      // kFloat: 4 or 8 bytes
};

inline bool Decide(uint16_t op, int r) {
  switch (op) {
    case ZUK_PFX_EQ: return r == 0;
    case ZUK_PFX_LT: return r < 0;
    case ZUK_PFX_LE: return r <= 0;
    case ZUK_PFX_GT: return r > 0;
    case ZUK_PFX_GE: return r >= 0;
    default: return r != 0;
  }
}
inline int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Two nonzero values of one sign are equal when the larger over the smaller, less 1, is at
// most the width's epsilon.
template <typename T>
int Tolerant(T a, T z, T eps) {
  if (a == z) return 0;
  if (a != 0 && z != 0 && (a > 0) == (z > 0)) {
    const T big = std::fabs(a) > std::fabs(z) ? std::fabs(a) : std::fabs(z);
    const T small = std::fabs(a) > std::fabs(z) ? std::fabs(z) : std::fabs(a);
    if (big / small - 1 <= eps) return 0;
  }
  return a < z ? -1 : 1;
}

// a against z, both of a's kind.
inline int Compare(const Sql& a, const Sql& z) {
  if (a.kind == Sql::kText) {
    const size_t n = a.text.size() > z.text.size() ? a.text.size() : z.text.size();
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = i < a.text.size() ? static_cast<unsigned char>(a.text[i]) : ' ';
      const unsigned char y = i < z.text.size() ? static_cast<unsigned char>(z.text[i]) : ' ';
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  if (a.kind == Sql::kFloat && a.width == 4 && std::fabs(z.number) <= FLT_MAX) {
    return Tolerant<float>(static_cast<float>(a.number), static_cast<float>(z.number),
                           1.1920929e-07f);
  }
  if (a.kind == Sql::kFloat) return Tolerant<double>(a.number, z.number, 2.220446049250313e-16);
  return Sign(a.number - z.number);
}

// A postfix constant.
struct Constant {
  uint16_t code = ZUK_PFX_INTEGER;
  int32_t integer = 0;
  double real = 0;
  std::string bytes;  // STRING and HEX
};

// The constant's SQL value beside a column of that kind (numbers beside a FLOAT are floats).
inline Sql ValueOf(const Constant& k, const Sql& beside) {
  Sql out;
  switch (k.code) {
    case ZUK_PFX_NULL: return out;
    case ZUK_PFX_INTEGER: out.kind = Sql::kNumber, out.number = k.integer; break;
    case ZUK_PFX_REAL: out.kind = Sql::kNumber, out.number = k.real; break;
    case ZUK_PFX_STRING: case ZUK_PFX_HEX: out.kind = Sql::kText, out.text = k.bytes; break;
    default: out.kind = Sql::kOther;
  }
  if (beside.kind == Sql::kFloat && out.kind == Sql::kNumber) {
    out.kind = Sql::kFloat;
    out.width = beside.width;
  }
  return out;
}

// column op constant (constantFirst: constant op column): null, or values not comparable,
// satisfy nothing.
inline bool CompareHolds(const Sql& column, const Constant& k, uint16_t op, bool constantFirst) {
  const Sql v = ValueOf(k, column);
  if (column.kind == Sql::kNull || v.kind == Sql::kNull || column.kind != v.kind) return false;
  const int r = Compare(column, v);
  return Decide(op, constantFirst ? -r : r);
}

inline void Put(ztest::Postfix& p, const Constant& k) {
  switch (k.code) {
    case ZUK_PFX_INTEGER: p.Int(k.integer); break;
    case ZUK_PFX_REAL: p.Real(k.real); break;
    case ZUK_PFX_NULL: p.Null(); break;
    case ZUK_PFX_GRAPHIC: p.Op(ZUK_PFX_GRAPHIC); break;
    default: p.Str(k.bytes, k.code);
  }
}

// column op constant, or constant column op.
inline void PutComparison(ztest::Postfix& p, int16_t column, const Constant& k, uint16_t op,
                          bool constantFirst) {
  if (constantFirst) {
    Put(p, k);
    p.Column(column);
  } else {
    p.Column(column);
    Put(p, k);
  }
  p.Op(op);
}

// A predicate in postfix order: atoms and connectives.
template <typename Atom>
struct Item {
  bool isAtom;
  Atom atom;
  uint16_t connective = 0;
};

// A random tree of up to maxAtoms atoms, or (chain) a right-deep chain of 16 atoms: 16
// results pending. pick(n) gives 0 to n - 1.
template <typename Atom>
std::vector<Item<Atom>> RandomTree(const std::function<int(int)>& pick,
                                   const std::function<Atom()>& atom, int maxAtoms, bool chain) {
  std::vector<Item<Atom>> items;
  auto connective = [&] { return static_cast<uint16_t>(pick(2) ? ZUK_PFX_AND : ZUK_PFX_OR); };
  if (chain) {
    for (int i = 0; i < 16; ++i) items.push_back({true, atom()});
    for (int i = 0; i < 15; ++i) items.push_back({false, {}, connective()});
    return items;
  }
  const int atoms = 1 + pick(maxAtoms);
  int pending = 0, placed = 0;
  while (placed < atoms || pending > 1) {
    if (placed < atoms && (pending < 2 || pick(2))) {
      items.push_back({true, atom()});
      ++placed, ++pending;
    } else {
      items.push_back({false, {}, connective()});
      --pending;
    }
  }
  return items;
}

// The tree's tokens: the connectives, and each atom's by the caller.
template <typename Atom>
void Emit(std::vector<Item<Atom>>& items, ztest::Postfix& p, const std::function<void(Atom&)>& atom) {
  for (Item<Atom>& it : items) {
    if (it.isAtom) {
      atom(it.atom);
    } else {
      p.Op(it.connective);
    }
  }
}

// The tree's value with each atom's value from the reference.
template <typename Atom>
bool Evaluate(const std::vector<Item<Atom>>& items, const std::function<bool(const Atom&)>& holds) {
  bool stack[32] = {};
  int top = -1;
  for (const Item<Atom>& it : items) {
    if (it.isAtom) {
      stack[++top] = holds(it.atom);
      continue;
    }
    const bool b = stack[top--];
    stack[top] = it.connective == ZUK_PFX_AND ? stack[top] && b : stack[top] || b;
  }
  return stack[0];
}

// The tree in words for failure messages, each atom by the caller.
inline std::string Describe(const Constant& k) {
  switch (k.code) {
    case ZUK_PFX_INTEGER: return std::to_string(k.integer);
    case ZUK_PFX_REAL: return "real:" + std::to_string(k.real);
    case ZUK_PFX_NULL: return "NULL";
    case ZUK_PFX_GRAPHIC: return "graphic";
    default: return (k.code == ZUK_PFX_HEX ? "x'" : "'") + k.bytes + "'";
  }
}
template <typename Atom>
std::string Describe(const std::vector<Item<Atom>>& items,
                     const std::function<std::string(const Atom&)>& atom) {
  std::string s;
  for (const Item<Atom>& it : items) {
    s += it.isAtom ? "[" + atom(it.atom) + "] " : it.connective == ZUK_PFX_AND ? "AND " : "OR ";
  }
  return s;
}

}  // namespace zref
