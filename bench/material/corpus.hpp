// The corpus of music the encoder is judged on: clips of many kinds, made here from nothing
// shipped (MIDI written here and rendered by fluidsynth, synthesis, espeak-ng, sox), split by a
// fixed rule into a tuning half and a held-out half.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encode/core/sound.hpp"
#include "material/test_material.hpp"

namespace vexo::encode {

constexpr double CLIP_SECONDS = 20.0;
constexpr int CORPUS_RATE_HZ = 44'100;

// How a clip is made: files written into a folder of its own and commands run there in turn,
// the last of them leaving clip.wav (16-bit mono at CORPUS_RATE_HZ, CLIP_SECONDS long).
struct Recipe {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<std::pair<std::string, MonoSound>> sounds;  // written as 16-bit WAV
  std::vector<std::string> commands;
};

struct CorpusClip {
  std::string name;  // the kind and its number within the kind, e.g. "rock-1"
  std::string kind;
  ClipSet half;
  std::function<Recipe()> recipe;  // written out when the clip is made, not before
};

// The whole corpus, kind by kind. The n-th clip of a kind (counted from 1) is in the tuning
// half when n is odd and in the held-out half when n is even, so each half has every kind.
std::vector<CorpusClip> corpus();

// How each kind is made, a line each, in the corpus's order: kind and means.
std::vector<std::pair<std::string, std::string>> corpus_kinds();

// Makes the clip from its recipe in `work` (a folder of its own, left behind) and moves the
// result to `wav`. Throws naming the clip and the command when a tool fails.
void make_clip(const CorpusClip& clip, const std::filesystem::path& work, const std::filesystem::path& wav);

// The clip's file in `cache`, made there first unless the same recipe made it before (the file
// name carries a digest of the recipe). Safe to call for different clips at once.
std::filesystem::path cached_clip(const CorpusClip& clip, const std::filesystem::path& cache);

}  // namespace vexo::encode
