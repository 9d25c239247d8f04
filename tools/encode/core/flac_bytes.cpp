// A FLAC decoder over bytes in memory: the stream's header, then frame after frame of constant,
// verbatim, fixed-predictor and linear-predictor subframes with their Rice-coded residuals,
// each frame checked by its two CRCs.
#include "encode/core/flac_bytes.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error/user_error.hpp"

namespace vexo::encode {
namespace {

constexpr std::size_t ID3_HEADER_BYTES = 10;
constexpr std::size_t METADATA_HEADER_BYTES = 4;
constexpr std::size_t STREAMINFO_BYTES = 34;
constexpr int STREAMINFO_TYPE = 0;
constexpr int MAX_FLAC_CHANNELS = 8;
constexpr int FRAME_SYNC = 0x3FFE;  // 14 bits
constexpr int MAX_LPC_ORDER = 32;
constexpr int MAX_FIXED_ORDER = 4;

// Channel assignments past the independent ones (0-7: 1 to 8 channels as they are).
constexpr int LEFT_SIDE = 8;
constexpr int SIDE_RIGHT = 9;
constexpr int MID_SIDE = 10;

// Block sizes by their 4-bit code (0: reserved; 6 and 7: given after the frame number).
constexpr std::array<int, 16> BLOCK_SIZES = {0,   192, 576,  1152, 2304, 4608, -1,    -2,
                                             256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
// Sample rate codes that are followed by the rate itself (in kHz, Hz or tens of Hz), and the
// invalid one; the stream's own rate is the one used, as libsndfile uses it.
constexpr int RATE_IN_KHZ = 12;
constexpr int RATE_IN_HZ = 13;
constexpr int RATE_IN_TENS_OF_HZ = 14;
constexpr int RATE_INVALID = 15;
// Bits per sample by their 3-bit code (0: the stream's; 3: reserved).
constexpr std::array<int, 8> SAMPLE_BITS = {0, 8, 12, -1, 16, 20, 24, 32};

class Damaged : public std::exception {};

// The stream's bits, most significant first; reading past the end is damage.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), bit_(at * 8) {}

  std::uint32_t bits(int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 1 | bit();
    return static_cast<std::uint32_t>(v);
  }
  std::int64_t signed_bits(int count) {
    if (count == 0) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 1 | bit();
    const std::uint64_t sign = std::uint64_t{1} << (count - 1);
    return static_cast<std::int64_t>(v ^ sign) - static_cast<std::int64_t>(sign);
  }
  // Zeros up to the next one, which is taken too.
  std::uint32_t unary() {
    std::uint32_t zeros = 0;
    while (bit() == 0) ++zeros;
    return zeros;
  }
  // A residual of a valid stream fits in 32 bits; more is damage, kept out of the arithmetic.
  std::int64_t rice(int parameter) {
    const std::uint64_t quotient = unary();
    if (quotient >> (32 - parameter) != 0) throw Damaged();
    const std::uint64_t folded = quotient << parameter | bits(parameter);
    return static_cast<std::int64_t>(folded >> 1) ^ -static_cast<std::int64_t>(folded & 1);
  }
  void align() { bit_ = (bit_ + 7) / 8 * 8; }
  std::size_t byte() const { return bit_ / 8; }

 private:
  std::uint32_t bit() {
    if (bit_ >= bytes_.size() * 8) throw Damaged();
    const std::uint32_t v = bytes_[bit_ / 8] >> (7 - bit_ % 8) & 1;
    ++bit_;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t bit_;
};

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
  }
  return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x8005 : crc << 1);
  }
  return crc;
}

struct StreamInfo {
  int rate_hz = 0;
  int channels = 0;
  int bits = 0;
  std::uint64_t total_frames = 0;  // 0: not known
  std::size_t first_frame = 0;     // byte offset of the first audio frame
};

std::size_t id3_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < ID3_HEADER_BYTES || std::memcmp(bytes.data(), "ID3", 3) != 0) return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < ID3_HEADER_BYTES; ++i) size = size << 7 | (bytes[i] & 0x7F);
  const bool footer = bytes[5] & 0x10;
  return ID3_HEADER_BYTES + size + (footer ? ID3_HEADER_BYTES : 0);
}

StreamInfo read_stream_info(std::span<const std::uint8_t> bytes) {
  std::size_t at = id3_length(bytes);
  if (at + 4 > bytes.size() || std::memcmp(bytes.data() + at, "fLaC", 4) != 0) throw UserError("not a FLAC file");
  at += 4;
  StreamInfo info;
  bool seen = false;
  for (bool last = false; !last;) {
    if (at + METADATA_HEADER_BYTES > bytes.size()) throw UserError("the FLAC file ends in its header (damaged file)");
    last = bytes[at] & 0x80;
    const int type = bytes[at] & 0x7F;
    const std::size_t length = std::size_t{bytes[at + 1]} << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    at += METADATA_HEADER_BYTES;
    if (at + length > bytes.size()) throw UserError("the FLAC file ends in its header (damaged file)");
    if (type == STREAMINFO_TYPE && length >= STREAMINFO_BYTES) {
      BitReader r(bytes, at);
      r.bits(16 + 16 + 24 + 24);  // block and frame sizes: each frame says its own
      info.rate_hz = static_cast<int>(r.bits(20));
      info.channels = static_cast<int>(r.bits(3)) + 1;
      info.bits = static_cast<int>(r.bits(5)) + 1;
      info.total_frames = std::uint64_t{r.bits(4)} << 32 | r.bits(32);
      seen = true;
    }
    at += length;
  }
  if (!seen || info.rate_hz < 1) throw UserError("the FLAC file's header is not valid");
  info.first_frame = at;
  return info;
}

struct FrameHeader {
  int block_size = 0;
  int channel_assignment = 0;
  int channels = 0;
  int bits = 0;
};

// Reads a frame's header at r (at a byte boundary), checking its CRC-8.
FrameHeader read_frame_header(BitReader& r, std::span<const std::uint8_t> bytes, const StreamInfo& stream) {
  const std::size_t start = r.byte();
  if (r.bits(14) != FRAME_SYNC || r.bits(1) != 0) throw Damaged();
  r.bits(1);  // fixed or variable block sizes: the numbering is not needed here
  const int size_code = static_cast<int>(r.bits(4));
  const int rate_code = static_cast<int>(r.bits(4));
  FrameHeader h;
  h.channel_assignment = static_cast<int>(r.bits(4));
  const int bits_code = static_cast<int>(r.bits(3));
  if (r.bits(1) != 0 || size_code == 0 || rate_code == RATE_INVALID || h.channel_assignment > MID_SIDE ||
      SAMPLE_BITS[bits_code] < 0)
    throw Damaged();
  // The frame's or first sample's number, coded as UTF-8 codes a character (up to 7 bytes).
  const std::uint32_t lead = r.bits(8);
  int following = 0;
  while (following < 8 && (lead << following & 0x80)) ++following;
  if (following == 1 || following == 8) throw Damaged();
  for (int i = 1; i < following; ++i)
    if (r.bits(8) >> 6 != 2) throw Damaged();
  h.block_size = BLOCK_SIZES[size_code];
  if (h.block_size == -1) h.block_size = static_cast<int>(r.bits(8)) + 1;
  if (h.block_size == -2) h.block_size = static_cast<int>(r.bits(16)) + 1;
  if (rate_code == RATE_IN_KHZ) r.bits(8);
  if (rate_code == RATE_IN_HZ || rate_code == RATE_IN_TENS_OF_HZ) r.bits(16);
  h.bits = bits_code == 0 ? stream.bits : SAMPLE_BITS[bits_code];
  h.channels = h.channel_assignment < LEFT_SIDE ? h.channel_assignment + 1 : 2;
  const std::size_t end = r.byte();
  if (r.bits(8) != crc8(bytes.subspan(start, end - start))) throw Damaged();
  if (h.channels != stream.channels || h.bits != stream.bits) throw Damaged();
  return h;
}

// The residual of a predictor of `order` after its warm-up samples, into out[order...].
void read_residual(BitReader& r, int order, std::span<std::int64_t> out) {
  const std::uint32_t method = r.bits(2);
  if (method > 1) throw Damaged();
  const int parameter_bits = method == 0 ? 4 : 5;
  const std::uint32_t escape = (1u << parameter_bits) - 1;
  const int partition_order = static_cast<int>(r.bits(4));
  const std::size_t partitions = std::size_t{1} << partition_order;
  const std::size_t per_partition = out.size() >> partition_order;
  if (per_partition << partition_order != out.size() || per_partition < static_cast<std::size_t>(order))
    throw Damaged();
  std::size_t at = static_cast<std::size_t>(order);
  for (std::size_t p = 0; p < partitions; ++p) {
    const std::size_t end = (p + 1) * per_partition;
    const std::uint32_t parameter = r.bits(parameter_bits);
    if (parameter == escape) {
      const int raw_bits = static_cast<int>(r.bits(5));
      for (; at < end; ++at) out[at] = r.signed_bits(raw_bits);
    } else {
      for (; at < end; ++at) out[at] = r.rice(static_cast<int>(parameter));
    }
  }
}

void read_subframe(BitReader& r, int bits, std::span<std::int64_t> out) {
  if (r.bits(1) != 0) throw Damaged();
  const std::uint32_t type = r.bits(6);
  int wasted = 0;
  if (r.bits(1)) {
    const std::uint32_t zeros = r.unary();
    if (zeros >= static_cast<std::uint32_t>(bits)) throw Damaged();
    wasted = static_cast<int>(zeros) + 1;
  }
  bits -= wasted;
  if (bits < 1) throw Damaged();
  // A predicted sample of a valid stream fits in the subframe's bits: one that does not is damage,
  // stopped before it can feed the next predictions out of range.
  const std::int64_t limit = std::int64_t{1} << (bits - 1);
  const auto checked = [limit](std::int64_t sample) {
    if (sample >= limit || sample < -limit) throw Damaged();
    return sample;
  };
  const auto size = static_cast<int>(out.size());
  if (type == 0) {
    const std::int64_t value = r.signed_bits(bits);
    for (std::int64_t& s : out) s = value;
  } else if (type == 1) {
    for (std::int64_t& s : out) s = r.signed_bits(bits);
  } else if ((type & 0x38) == 0x08) {
    const int order = static_cast<int>(type & 7);
    if (order > MAX_FIXED_ORDER || order > size) throw Damaged();
    for (int i = 0; i < order; ++i) out[i] = r.signed_bits(bits);
    read_residual(r, order, out);
    for (int i = order; i < size; ++i) {
      const std::int64_t* s = &out[i];
      switch (order) {
        case 1: out[i] += s[-1]; break;
        case 2: out[i] += 2 * s[-1] - s[-2]; break;
        case 3: out[i] += 3 * s[-1] - 3 * s[-2] + s[-3]; break;
        case 4: out[i] += 4 * s[-1] - 6 * s[-2] + 4 * s[-3] - s[-4]; break;
        default: break;
      }
      checked(out[i]);
    }
  } else if (type & 0x20) {
    const int order = static_cast<int>(type & 0x1F) + 1;
    if (order > size) throw Damaged();
    for (int i = 0; i < order; ++i) out[i] = r.signed_bits(bits);
    const int precision = static_cast<int>(r.bits(4)) + 1;
    if (precision == 16) throw Damaged();
    const std::int64_t shift = r.signed_bits(5);
    if (shift < 0) throw Damaged();
    std::array<std::int64_t, MAX_LPC_ORDER> coefficients{};
    for (int j = 0; j < order; ++j) coefficients[j] = r.signed_bits(precision);
    read_residual(r, order, out);
    for (int i = order; i < size; ++i) {
      std::int64_t sum = 0;
      for (int j = 0; j < order; ++j) sum += coefficients[j] * out[i - 1 - j];
      out[i] = checked(out[i] + (sum >> shift));
    }
  } else {
    throw Damaged();
  }
  if (wasted > 0)
    for (std::int64_t& s : out) s *= std::int64_t{1} << wasted;
}

// Decodes one frame at r into `channels` (one vector per channel, block size long each).
void read_frame(BitReader& r, std::span<const std::uint8_t> bytes, const StreamInfo& stream,
                std::vector<std::vector<std::int64_t>>& channels) {
  const std::size_t start = r.byte();
  const FrameHeader h = read_frame_header(r, bytes, stream);
  for (int c = 0; c < h.channels; ++c) {
    channels[c].resize(static_cast<std::size_t>(h.block_size));
    // The side channel has one bit more than the others.
    const bool side = (h.channel_assignment == LEFT_SIDE && c == 1) || (h.channel_assignment == SIDE_RIGHT && c == 0) ||
                      (h.channel_assignment == MID_SIDE && c == 1);
    read_subframe(r, h.bits + (side ? 1 : 0), channels[c]);
  }
  r.align();
  const std::size_t end = r.byte();
  if (r.bits(16) != crc16(bytes.subspan(start, end - start))) throw Damaged();
  auto& a = channels[0];
  auto& b = channels[1];
  for (std::size_t i = 0; h.channel_assignment >= LEFT_SIDE && i < a.size(); ++i) {
    if (h.channel_assignment == LEFT_SIDE) b[i] = a[i] - b[i];
    if (h.channel_assignment == SIDE_RIGHT) a[i] += b[i];
    if (h.channel_assignment == MID_SIDE) {
      const std::int64_t mid = a[i] * 2 | (b[i] & 1);
      a[i] = (mid + b[i]) >> 1;
      b[i] = (mid - b[i]) >> 1;
    }
  }
}

}  // namespace

bool looks_like_flac(std::span<const std::uint8_t> bytes) {
  const std::size_t at = id3_length(bytes);
  return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, "fLaC", 4) == 0;
}

MonoSound parse_flac(std::span<const std::uint8_t> bytes, double max_seconds) {
  const StreamInfo stream = read_stream_info(bytes);
  if (stream.channels > MAX_FLAC_CHANNELS || stream.bits < 4 || stream.bits > 32)
    throw UserError("the FLAC file's header is not valid");
  refuse_longer_than("FLAC", static_cast<double>(stream.total_frames) / stream.rate_hz, max_seconds);
  MonoSound sound;
  sound.rate_hz = stream.rate_hz;
  sound.samples.reserve(static_cast<std::size_t>(stream.total_frames));
  // Integers to +/-1 as libsndfile scales them, by a power of two, exact for up to 24 bits.
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (stream.bits - 1));
  std::vector<std::vector<std::int64_t>> channels(static_cast<std::size_t>(stream.channels));
  std::vector<float> frame(channels.size());
  const auto max_frames = static_cast<std::size_t>(std::min(max_seconds * stream.rate_hz, 9e18));
  BitReader r(bytes, stream.first_frame);
  // What follows the last whole frame (the cut or the damage) is not read, as libsndfile stops there.
  while (r.byte() < bytes.size()) {
    try {
      read_frame(r, bytes, stream, channels);
    } catch (const Damaged&) {
      break;
    }
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
      for (std::size_t c = 0; c < channels.size(); ++c) frame[c] = static_cast<float>(channels[c][i]) * scale;
      sound.samples.push_back(mean_of(frame));
    }
    if (sound.samples.size() > max_frames) {
      char text[96];
      std::snprintf(text, sizeof text, "the FLAC lasts more than the %.0f s taken here", max_seconds);
      throw UserError(text);
    }
  }
  if (stream.total_frames > sound.samples.size())
    sound.claimed_seconds = static_cast<double>(stream.total_frames) / stream.rate_hz;
  sound.warning = truncation_warning(sound);
  if (sound.samples.empty()) throw UserError("the FLAC holds no sound");
  return sound;
}

}  // namespace vexo::encode
