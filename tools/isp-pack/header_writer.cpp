// Writes identification headers of formats 1..6 with correct sums.
//
// Bytes are numbered H1..H64 as the decoder numbers them; H1 is the format number.
#include "tools/isp-pack/header_writer.h"

#include <string>
#include <string_view>
#include <utility>

namespace isp::pack {
namespace {

constexpr size_t kNameSize = 32;

// True when `text` has the shape of `shape`, where 'd' stands for any digit.
bool HasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool fits = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

class HeaderBytes {
 public:
  // H numbers are 1-based to match the decoder, so H1 lands in bytes_[0] and H64 in bytes_[63].
  void Set(int h, uint8_t value) { bytes_[h - 1] = value; }  // h is 1-based
  // Writes `text` from H[h] on.
  void Put(int h, std::string_view text) {
    for (char c : text) Set(h++, uint8_t(c));
  }
  // Writes the name from H[h] on, padded with spaces to 32 bytes.
  void PutName(int h, std::string_view name) {
    Put(h, name);
    // Padding starts right after the name. A 9-byte "Synthetic" written from H19 gets spaces at
    // H28..H50. CheckFields keeps names to 32 bytes or less, so the loop never shortens anything.
    for (size_t i = name.size(); i < kNameSize; ++i) Set(h + int(i), ' ');
  }
  // Adds H[first]..H[last] inclusive and keeps only the low byte of the total, so a total of 300
  // is stored as 44.
  uint8_t Sum(int first, int last) const {
    unsigned sum = 0;
    for (int h = first; h <= last; ++h) sum += bytes_[h - 1];
    return uint8_t(sum);
  }
  const std::array<uint8_t, 64>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 64> bytes_{};
};

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Only the digits of a text: "1.23.456" -> "123456", "2023-09-12" -> "20230912".
std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

bool CheckFields(const HeaderFields& f, std::string* error) {
  if (f.format < 1 || f.format > 6) {
    return Fail(error, "header format " + std::to_string(f.format) + " is not 1..6");
  }
  // Every format's version is checked, format 1 included. Only format 6 carries the longer
  // three-part version.
  const std::string_view version_shape = f.format == 6 ? "d.dd.ddd" : "d.dd";
  if (!HasShape(f.version, version_shape)) {
    return Fail(error,
                "version \"" + f.version + "\" is not of the form " + std::string(version_shape));
  }
  // Format 1 has no date field, so its date is never checked and never written.
  if (f.format >= 2 && !HasShape(f.date, "dddd-dd-dd")) {
    return Fail(error, "date \"" + f.date + "\" is not of the form YYYY-MM-DD");
  }
  if (f.format >= 3) {
    if (f.name.size() > kNameSize) {
      return Fail(error, "name \"" + f.name + "\" is longer than 32 bytes");
    }
    for (char c : f.name) {
      // The check is on the unsigned byte, so bytes of 128 and up pass; only 0..31 are refused.
      if (uint8_t(c) < 32) return Fail(error, "name holds a control byte");
    }
  }
  return true;
}

}  // namespace

bool WriteHeader(const HeaderFields& fields, std::array<uint8_t, 64>* out, std::string* error) {
  // All validation happens before any byte is built, which is why `out` stays unchanged on
  // failure.
  if (!CheckFields(fields, error)) return false;

  HeaderBytes h;
  h.Set(1, uint8_t(fields.format));
  switch (fields.format) {
    case 1:
      h.Put(2, fields.version);
      h.Set(6, h.Sum(2, 5));
      break;
    case 2:
      // "d.dd" + " " + "dddd-dd-dd" is 4 + 1 + 10 = 15 bytes, filling H2..H16 just ahead of the
      // sum at H17.
      h.Put(2, fields.version + " " + fields.date);
      h.Set(17, h.Sum(2, 16));
      break;
    case 3:
    case 4:
      h.Set(2, uint8_t(fields.type));
      // These 16 bytes fill H3..H18. The sum H2..H18 covers the type byte but neither the format
      // byte nor the name at H19..H50.
      h.Put(3, fields.version + " " + fields.date + " ");
      h.PutName(19, fields.name);
      if (fields.format == 3) {
        h.Set(51, h.Sum(2, 18));
      } else {
        h.Set(51, fields.language);
        // Format 4 puts the language at H51 and moves the sum to H52, adding the language in. The
        // uint8_t cast wraps it, e.g. a sum of 250 plus language 10 gives 4.
        h.Set(52, uint8_t(h.Sum(2, 18) + fields.language));
      }
      break;
    case 5:
      h.Set(2, fields.language);
      // Formats 5 and 6 store the full 16-bit type high byte first: type 301 gives H3 = 1, H4 =
      // 45.
      h.Set(3, uint8_t(fields.type >> 8));
      h.Set(4, uint8_t(fields.type));
      h.Put(5, fields.version + " " + fields.date + " ");
      h.PutName(21, fields.name);
      // The text fills H5..H20, so the name occupies H21..H52. Unlike formats 1..4, this sum
      // starts at H1 and so includes the format byte.
      h.Set(53, h.Sum(1, 20));
      break;
    case 6:
      h.Set(2, fields.language);
      h.Set(3, uint8_t(fields.type >> 8));
      h.Set(4, uint8_t(fields.type));
      // Only digits are kept: "1.02.003" and "2025-01-02" give 6 + 8 = 14 bytes at H5..H18. The
      // name then starts at H19 and the sum covers H1..H18.
      h.Put(5, DigitsOf(fields.version) + DigitsOf(fields.date));
      h.PutName(19, fields.name);
      h.Set(51, h.Sum(1, 18));
      break;
  }
  *out = h.bytes();
  return true;
}

}  // namespace isp::pack
