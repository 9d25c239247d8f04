// The synthesiser's instruments: one voice's notes into samples.
#include "compose/synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <span>

namespace vexo::compose {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double VIBRATO_FADE_IN = 0.15;  // seconds over which vibrato grows to full depth
constexpr double CHOKE_FADE = 0.003;      // seconds of fade when a drum is cut by the next hit

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1u) {}
  float next() {  // xorshift32, uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return float(state_ >> 8) / float(1u << 23) - 1.0f;
  }

 private:
  std::uint32_t state_;
};

// First-order filters: enough to tilt noise into the band a small speaker plays.
class OnePole {
 public:
  OnePole(double cutoff, int rate) : coefficient_(std::exp(-TWO_PI * cutoff / rate)) {}
  float low_pass(float x) { return state_ = float(x + coefficient_ * (state_ - x)); }
  float high_pass(float x) { return x - low_pass(x); }

 private:
  double coefficient_;
  float state_ = 0.0f;
};

// Correction that removes the aliasing of a hard edge at phase 0 (PolyBLEP).
double edge_correction(double phase, double step) {
  if (phase < step) {
    const double t = phase / step;
    return t + t - t * t - 1.0;
  }
  if (phase > 1.0 - step) {
    const double t = (phase - 1.0) / step;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// Band-limited pulse without its DC offset, so the envelope does not thump.
double pulse(double phase, double duty, double step) {
  double value = phase < duty ? 1.0 : -1.0;
  value += edge_correction(phase, step);
  value -= edge_correction(std::fmod(phase + 1.0 - duty, 1.0), step);
  return value - (2.0 * duty - 1.0);
}

double envelope(const ToneSound& sound, double t, double off, double from) {
  const auto held = [&](double at) {
    if (at < sound.attack) return from + (1.0 - from) * at / sound.attack;
    return sound.sustain + (1.0 - sound.sustain) * std::exp(-(at - sound.attack) / sound.decay);
  };
  if (t < off) return held(t);
  return held(off) * std::max(0.0, 1.0 - (t - off) / sound.release);
}

std::size_t frame_at(double seconds, int rate) { return std::size_t(std::llround(std::max(0.0, seconds) * rate)); }

// One channel of a chip: a new note takes over from the old one, starting its attack at the
// level the old one had reached so that nothing clicks.
void render_tone(const Voice& voice, int rate, std::vector<float>& out) {
  const ToneSound& sound = voice.sound;
  double phase = 0.0;
  double level = 0.0;
  std::size_t level_frame = 0;  // frame after the last one written
  for (std::size_t n = 0; n < voice.notes.size(); ++n) {
    const Note& note = voice.notes[n];
    const double off = note.length - std::min(sound.gap, note.length / 2.0);
    const std::size_t first = frame_at(note.start, rate);
    std::size_t last = std::min(out.size(), frame_at(note.start + off + sound.release, rate));
    if (n + 1 < voice.notes.size()) last = std::min(last, frame_at(voice.notes[n + 1].start, rate));
    const double from = level_frame == first ? level : 0.0;
    for (std::size_t f = first; f < last; ++f) {
      const double t = double(f - first) / rate;
      const std::size_t step = note.pitches.size() > 1 ? std::size_t(t / sound.arp_step) % note.pitches.size() : 0;
      double semitones = note.pitches[step];
      if (sound.vibrato > 0.0 && t > sound.vibrato_delay) {
        const double since = t - sound.vibrato_delay;
        semitones +=
            sound.vibrato * std::min(1.0, since / VIBRATO_FADE_IN) * std::sin(TWO_PI * sound.vibrato_rate * since);
      }
      const double increment = pitch_frequency(0) * std::exp2(semitones / 12.0) / rate;
      const double duty = sound.duty + sound.sweep * std::sin(TWO_PI * sound.sweep_rate * double(f) / rate);
      level = envelope(sound, t, off, from);
      out[f] += float(voice.gain * level * pulse(phase, duty, increment));
      phase = std::fmod(phase + increment, 1.0);
    }
    level_frame = last;
  }
}

struct DrumShape {
  double length;  // seconds
  double gain;
};

constexpr std::array<DrumShape, DRUM_COUNT> DRUM_SHAPES = {{
    {0.30, 1.00},  // kick
    {0.28, 0.80},  // snare
    {0.07, 0.45},  // closed hat
    {0.35, 0.40},  // open hat
    {1.60, 0.50},  // crash
}};

void render_hit(Drum drum, std::span<float> out, int rate, float gain, Noise& noise) {
  OnePole tone_filter(drum == Drum::Snare ? 900.0 : 3200.0, rate);
  OnePole top(7500.0, rate);
  double phase = 0.0;
  for (std::size_t f = 0; f < out.size(); ++f) {
    const double t = double(f) / rate;
    double value = 0.0;
    switch (drum) {
      case Drum::Kick: {
        // A falling pitch: the first tens of milliseconds, well above 100 Hz, carry the punch.
        const double frequency = 85.0 + 260.0 * std::exp(-t / 0.03);
        phase += frequency / rate;
        value =
            std::tanh(2.5 * std::sin(TWO_PI * phase)) * std::exp(-t / 0.11) + 0.4 * noise.next() * std::exp(-t / 0.004);
        break;
      }
      case Drum::Snare: {
        const double frequency = 180.0 + 60.0 * std::exp(-t / 0.01);
        phase += frequency / rate;
        value = 0.6 * std::sin(TWO_PI * phase) * std::exp(-t / 0.04) +
                top.low_pass(tone_filter.high_pass(noise.next())) * 1.6 * std::exp(-t / 0.09);
        break;
      }
      case Drum::HatClosed:
      case Drum::HatOpen:
      case Drum::Crash: {
        const double decay = drum == Drum::HatClosed ? 0.018 : drum == Drum::HatOpen ? 0.11 : 0.45;
        value = top.low_pass(tone_filter.high_pass(noise.next())) * 2.2 * std::exp(-t / decay);
        break;
      }
    }
    out[f] += float(gain * value);
  }
}

// Drums ring over each other, but a drum struck again cuts its own tail, and a closed hat
// cuts an open one, as on a real kit.
void render_kit(const Voice& voice, int rate, std::vector<float>& out, Noise& noise) {
  const auto next_cut = [&](std::size_t n, Drum drum) {
    std::uint8_t cutters = drum_bit(drum);
    if (drum == Drum::HatOpen) cutters |= drum_bit(Drum::HatClosed);
    for (std::size_t later = n + 1; later < voice.notes.size(); ++later)
      if (voice.notes[later].drums & cutters) return frame_at(voice.notes[later].start, rate);
    return out.size();
  };
  std::vector<float> hit;
  for (std::size_t n = 0; n < voice.notes.size(); ++n) {
    const Note& note = voice.notes[n];
    for (int d = 0; d < DRUM_COUNT; ++d) {
      const auto drum = static_cast<Drum>(d);
      if (!(note.drums & drum_bit(drum))) continue;
      const std::size_t first = frame_at(note.start, rate);
      const std::size_t last = std::min({out.size(), next_cut(n, drum), first + frame_at(DRUM_SHAPES[d].length, rate)});
      if (first >= last) continue;
      hit.assign(last - first, 0.0f);
      render_hit(drum, hit, rate, float(voice.gain * DRUM_SHAPES[d].gain), noise);
      const std::size_t fade = std::min(hit.size(), frame_at(CHOKE_FADE, rate));
      for (std::size_t f = 0; f < fade; ++f) hit[hit.size() - 1 - f] *= float(f) / float(fade);
      std::transform(hit.begin(), hit.end(), out.begin() + std::ptrdiff_t(first), out.begin() + std::ptrdiff_t(first),
                     std::plus<>{});
    }
  }
}

}  // namespace

std::vector<float> render_voice(const Voice& voice, int rate, std::size_t frames, std::uint32_t seed) {
  std::vector<float> out(frames, 0.0f);
  if (voice.kind == VoiceKind::Tone) {
    render_tone(voice, rate, out);
  } else {
    Noise noise(seed);
    render_kit(voice, rate, out, noise);
  }
  return out;
}

}  // namespace vexo::compose
