// Sequencer: walks the loaded song in ticks and hands the events due at each event
// tick to the engine, recording them as one event stream as well.
//
// Lists are read column by column; each cursor advances one byte per event, so
// column c of its next event lies at readPosition + c * count. Values are running
// bytes (stored deltas added modulo 256). The interval between two event ticks is
// converted to samples at the current tempo, and the division remainders are summed
// so that rounding never drifts: only the 32-bit wrap of that sum adds a sample.
#include "player/player_object.h"

namespace {

constexpr uint32_t kDefaultMicrosecondsPerQuarter = 500000;

uint32_t listCount(const ChannelTrack& t, int list) {
  switch (list) {
    case kNotes: return t.noteCount;
    case kPrograms: return t.programCount;
    case kBends: return t.bendCount;
    default: return t.controllerCount[list - kController1];
  }
}

const uint8_t* listStart(const ChannelTrack& t, int list) {
  switch (list) {
    case kNotes: return t.noteList;
    case kPrograms: return t.programList;
    case kBends: return t.bendList;
    default: return t.controllerList[list - kController1];
  }
}

// Builds a tick's events, and its event stream with running status.
struct StreamWriter {
  uint8_t* out;
  uint32_t length;
  int runningStatus;  // -1: none yet in this stream
  orl::MidiEvent* events;
  uint32_t count;

  void status(int s) {
    events[count++] = orl::MidiEvent{0, 1, {static_cast<uint8_t>(s), 0, 0}};
    if (s != runningStatus) {
      out[length++] = static_cast<uint8_t>(s);
      runningStatus = s;
    }
  }
  void data(uint8_t b) {
    orl::MidiEvent& e = events[count - 1];
    e.bytes[e.size++] = b;
    out[length++] = b;
  }
  void end() { out[length++] = kEventStreamEnd; }
};

// Emits the cursor's next event (status, controller number, value columns) and moves
// the cursor on. A following event with delta 0 keeps nextTick at `now`.
void emit(ListCursor& cursor, uint32_t count, int valueColumns, int status, int controller, uint32_t now,
          StreamWriter& w) {
  w.status(status);
  if (controller > 0) w.data(static_cast<uint8_t>(controller));
  for (int v = 0; v < valueColumns; ++v) {
    cursor.running[v] = static_cast<uint8_t>(cursor.running[v] + cursor.readPosition[(3 + v) * count]);
    w.data(cursor.running[v]);
  }
  cursor.readPosition += 1;
  cursor.consumed += 1;
  if (cursor.consumed < count) {
    const uint32_t delta = listDelta(cursor.readPosition, count, 0);
    if (delta != 0) cursor.nextTick = now + delta;
  }
}

// Only a playing song ends: a stop made on another thread meanwhile (a fade that ended
// as frames rendered ahead went to the card) stays a stop.
void endSong(TransportState& transport) {
  uint32_t playing = kPlaying;
  transport.state.compare_exchange_strong(playing, kEnded, std::memory_order_release, std::memory_order_relaxed);
}

}  // namespace

void Player::resetSequencer() {
  sequencer.now = 0;
  sequencer.nextEventTick = kNothingPending;
  sequencer.tempoIndex = 0;
  sequencer.tempoTrackPosition = song.tempoTrack;
  if (song.tempoCount > 0) {
    sequencer.nextTempoTick = listDelta(song.tempoTrack, song.tempoCount, 0);
    sequencer.nextEventTick = sequencer.nextTempoTick;
  }
  for (int c = 0; c < 16; ++c) {
    const ChannelTrack& track = song.channels[c];
    if (track.noteCount == 0) continue;
    for (int l = 0; l < kListsPerChannel; ++l) {
      ListCursor& cursor = sequencer.cursors[c].lists[l];
      const uint32_t count = listCount(track, l);
      cursor.readPosition = listStart(track, l);
      cursor.consumed = 0;
      cursor.running[0] = cursor.running[1] = 0;
      if (count > 0) {
        cursor.nextTick = sequencer.now + listDelta(cursor.readPosition, count, 0);
        if (cursor.nextTick < sequencer.nextEventTick) sequencer.nextEventTick = cursor.nextTick;
      }
    }
  }
  sequencer.tempoNumerator = transport.sampleRate * (kDefaultMicrosecondsPerQuarter / 100);
  sequencer.remainderAccumulator = 0;
  sequencer.eventLength = 0;
  sequencer.eventCount = 0;
  if (engine) engine->reset(seedFixed, seed);
}

void Player::tick() {
  if (transport.state.load(std::memory_order_relaxed) != kPlaying) return;
  // Only the first tick after a reset can find its next event beyond the song's end
  // (every later one ends the song first): the song then ends here, playing nothing.
  if (sequencer.nextEventTick > song.lengthTicks || sequencer.nextEventTick == kNothingPending) {
    sequencer.eventBuffer[0] = kEventStreamEnd;
    sequencer.eventLength = 1;
    sequencer.eventCount = 0;
    endSong(transport);
    return;
  }
  sequencer.now = sequencer.nextEventTick;
  sequencer.nextEventTick = kNothingPending;
  StreamWriter w{sequencer.eventBuffer, 0, -1, sequencer.events, 0};

  // At most one tempo entry per tick; an entry with delta 0 waits for the next tick
  // at the same song time. Whether or not one was applied, a pending entry bounds the
  // next event tick, so no entry is ever jumped over.
  if (sequencer.tempoIndex < song.tempoCount) {
    const uint32_t n = song.tempoCount;
    if (sequencer.now == sequencer.nextTempoTick) {
      const uint32_t microseconds = imageU32(sequencer.tempoTrackPosition + 3 * n + 4 * sequencer.tempoIndex);
      sequencer.tempoNumerator = (transport.sampleRate / 100) * microseconds;
      ++sequencer.tempoIndex;
      if (sequencer.tempoIndex < n) {
        const uint32_t delta = listDelta(sequencer.tempoTrackPosition + sequencer.tempoIndex, n, 0);
        if (delta != 0) sequencer.nextTempoTick = sequencer.now + delta;
      }
    }
    if (sequencer.tempoIndex < n) sequencer.nextEventTick = sequencer.nextTempoTick;
  }

  for (int c = 0; c < 16; ++c) {
    const ChannelTrack& track = song.channels[c];
    if (track.noteCount == 0) continue;
    ChannelCursor& channel = sequencer.cursors[c];
    auto pending = [&](int list) {
      const ListCursor& cursor = channel.lists[list];
      if (cursor.consumed < listCount(track, list) && cursor.nextTick < sequencer.nextEventTick) {
        sequencer.nextEventTick = cursor.nextTick;
      }
    };
    auto due = [&](int list) {
      const ListCursor& cursor = channel.lists[list];
      return cursor.consumed < listCount(track, list) && cursor.nextTick == sequencer.now;
    };

    if (due(kPrograms)) emit(channel.lists[kPrograms], track.programCount, 1, 0xC0 | c, 0, sequencer.now, w);
    pending(kPrograms);
    for (int k = 0; k < 7; ++k) {
      const int list = kController1 + k;
      if (due(list)) emit(channel.lists[list], track.controllerCount[k], 1, 0xB0 | c, k + 1, sequencer.now, w);
      pending(list);
    }
    if (due(kBends)) emit(channel.lists[kBends], track.bendCount, 2, 0xE0 | c, 0, sequencer.now, w);
    pending(kBends);
    const bool silenced = (sequencer.silencedChannels >> c & 1) != 0;
    while (due(kNotes)) {
      emit(channel.lists[kNotes], track.noteCount, 2, 0x90 | c, 0, sequencer.now, w);
      if (silenced) {  // the velocity byte: a note-off of a note never started
        w.out[w.length - 1] = 0;
        w.events[w.count - 1].bytes[2] = 0;
      }
    }
    pending(kNotes);
  }

  w.end();
  sequencer.eventLength = w.length;
  sequencer.eventCount = w.count;
  // The engine has rendered up to this tick: every event at offset 0 of no block.
  if (engine) engine->process(nullptr, nullptr, 0, sequencer.events, w.count);

  if (sequencer.nextEventTick == kNothingPending || sequencer.nextEventTick > song.lengthTicks) endSong(transport);
}

uint32_t Player::samplesUntilNextEvent() {
  const uint64_t product = static_cast<uint64_t>(sequencer.nextEventTick - sequencer.now) * sequencer.tempoNumerator;
  uint32_t quotient = static_cast<uint32_t>(product / song.tempoDenominator);
  const uint32_t remainder = static_cast<uint32_t>(product % song.tempoDenominator);
  const uint32_t sum = sequencer.remainderAccumulator + remainder;
  if (sum < sequencer.remainderAccumulator) ++quotient;  // the accumulator wrapped past 2^32
  sequencer.remainderAccumulator = sum;
  return quotient;
}
