// The corpus's pieces written as MIDI, one composer per kind, each varied by a Variation.
#pragma once

#include "material/composing.hpp"
#include "material/midi.hpp"

namespace vexo::encode {

// Every piece lasts at least this long; the corpus cuts its clips to CLIP_SECONDS.
constexpr double PIECE_SECONDS = 21.0;

Piece rock_piece(const Variation& v);        // distorted power chords, bass, kit; a lead
Piece piano_piece(const Variation& v);       // nocturne in 3/4, or a melody over an Alberti bass
Piece strings_piece(const Variation& v);     // string ensemble, or orchestra with brass and timpani
Piece guitar_piece(const Variation& v);      // nylon fingerpicking, or steel strumming
Piece hip_hop_piece(const Variation& v);     // swung kit, low bass, electric piano or vibraphone
Piece jazz_piece(const Variation& v);        // piano comping, walking bass, ride and brushes
Piece choir_piece(const Variation& v);       // four-part chorale
Piece wind_piece(const Variation& v);        // flute or clarinet alone, phrased with breaths
Piece pop_piece(const Variation& v);         // band with a synth lead, mastered loud by the corpus
Piece quiet_piece(const Variation& v);       // piano or strings from ppp to ff and back
Piece speech_bed_piece(const Variation& v);  // a soft bed for a voice over it

}  // namespace vexo::encode
