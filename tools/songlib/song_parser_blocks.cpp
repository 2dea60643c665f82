// The lines inside blocks: globals, patch, pattern and order.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "player/song_format.h"
#include "tools/songlib/song_names.h"
#include "tools/songlib/song_parser.h"

using namespace orl;

namespace songtext {

// The value is checked before the duplicate test, so a line with a bad value leaves no mark in
// globalsSetAt and a later correct line still counts. On a duplicate the first value stays.
void Parser::globalsLine(const Tokens& t, Loc loc) {
  if (!assignment(t, loc, "reverbDecay = 80")) return;
  const std::string& name = t[0].text;
  const ParamInfo* info = findParam(globalParamTable(), name);
  if (!info) {
    // A bare channel parameter name is only found with its channel: prefix, so both spellings are
    // tried before the name is called unknown.
    if (findPatchParam(name) || findPatchParam("channel:" + name)) {
      diag_.error(loc, code(name) + " is a patch parameter, not a global one");
    } else {
      diag_.error(loc, "unknown global parameter " + code(name) +
                           hint(nearestName(name, tableNames(globalParamTable()))));
    }
    return;
  }
  auto value = paramValue(*info, name, t[2], loc);
  if (!value) return;
  if (auto it = ast_.globalsSetAt.find(info->index); it != ast_.globalsSetAt.end()) {
    diag_.error(loc, name + " is already set at " + diag_.where(it->second));
    return;
  }
  ast_.globalsSetAt[info->index] = loc;
  ast_.globals[info->index] = *value;
}

// Handles one patch line: a route, maxPolyphony or a named parameter. Each setting is validated
// first, then claimed through markSet, then stored, so a rejected value never blocks a later
// correct line.
void Parser::patchLine(const Tokens& t, Loc loc) {
  PatchDef& patch = ast_.patches[current_];
  // Routes must be picked out before assignment(), which would report them as malformed. A quoted
  // arrow does not count.
  if (std::any_of(t.begin(), t.end(), [](const Token& x) { return x.text == "->" && !x.quoted; })) {
    routeLine(patch, t, loc);
    return;
  }
  if (!assignment(t, loc, "osc1Mode = Pulse")) return;
  const std::string& name = t[0].text;
  if (name == "maxPolyphony") {
    // Zero is let through the range check so that it can get its own message below; the stored
    // value is 1 to 127.
    auto v = number(t[2], loc, "maxPolyphony", 0, 127);
    if (!v) return;
    if (*v == 0) {
      diag_.error(loc, "maxPolyphony 0 would let the patch play no note: use 1 to 127");
      return;
    }
    if (!markSet(patch, kPatchPolyphonyByte, name, loc)) return;
    patch.desc.maxPolyphony = static_cast<uint8_t>(*v);
    return;
  }
  auto ref = findPatchParam(name);
  if (!ref) {
    patchNameError(name, loc);
    return;
  }
  const std::string shown = patchParamName(*ref);
  auto value = paramValue(*ref->info, shown, t[2], loc);
  if (!value) return;
  // Parameters and maxPolyphony share one setAt map, keyed by their byte in the patch, so those
  // bytes must stay distinct.
  if (!markSet(patch, ref->patchByte(), shown, loc)) return;
  if (ref->channel) {
    patch.desc.channel[ref->info->index] = *value;
  } else {
    patch.desc.voice[ref->info->index] = *value;
  }
}

// Tests and claims in one step: a true result means the byte is now taken, so call it only once
// the value is known to be good. After false the caller must leave the patch unchanged.
bool Parser::markSet(PatchDef& patch, int byte, const std::string& shown, Loc loc) {
  if (auto it = patch.setAt.find(byte); it != patch.setAt.end()) {
    diag_.error(loc, shown + " is already set at " + diag_.where(it->second));
    return false;
  }
  patch.setAt[byte] = loc;
  return true;
}

void Parser::patchNameError(const std::string& name, Loc loc) {
  if (findPatchParam("channel:" + name)) {
    diag_.error(loc, code(name) + " is a channel parameter: write channel:" + name);
  } else if (findParam(globalParamTable(), name)) {
    diag_.error(loc, code(name) + " is a global parameter: set it in the `globals` block");
  } else {
    diag_.error(loc, "unknown patch parameter " + code(name) + hint(nearestName(name, patchParamNames())));
  }
}

// <source> -> <destination> [<amount, default 127>]. Sources and destinations go by
// name or as their byte 0..255 (sources from 12 act as key tracking, destinations from
// 88 change nothing); the amount is a byte 0..255, 64 meaning no effect.
void Parser::routeLine(PatchDef& patch, const Tokens& t, Loc loc) {
  const std::string usage = "<source> -> <parameter> [<amount 0..255>], e.g. velocity -> env1Amplify 127";
  // The size is tested first, since t[1] exists only from two tokens on.
  if (t.size() < 3 || t[1].text != "->" || t.size() > 4) {
    diag_.error(loc, "a route is written " + usage);
    return;
  }
  // The 127 is the default amount, which stands when the line has no fourth token.
  ModRouteDesc route{0, 127, 0};
  const std::string& source = t[0].text;
  if (const ParamInfo* s = findParam(modSourceTable(), source)) {
    // Names are tried before numbers. Signed numbers also go through number(), so they are judged
    // against the byte range instead of being reported as unknown names.
    route.source = static_cast<uint8_t>(s->index);
  } else if (isUnsigned(source) || isSigned(source)) {
    auto v = number(t[0], loc, "route source", 0, 255);
    if (!v) return;
    route.source = static_cast<uint8_t>(*v);
  } else {
    std::string nearest = nearestName(source, tableNames(modSourceTable()));
    // Pattern events write controllers as cc3 but routes call them controller3, so that slip gets
    // an exact hint in place of the nearest name.
    if (source.starts_with("cc") && isUnsigned(source.substr(2))) nearest = "controller" + source.substr(2);
    diag_.error(loc, "unknown modulation source " + code(source) + hint(nearest) +
                         " (sources: velocity, controller1..controller7, env1, env2, lfo1, lfo2, key)");
    return;
  }
  const std::string& dest = t[2].text;
  if (auto ref = findPatchParam(dest)) {
    route.destination = static_cast<uint8_t>(ref->patchByte());
  } else if (isUnsigned(dest) || isSigned(dest)) {
    auto v = number(t[2], loc, "route destination", 0, 255);
    if (!v) return;
    route.destination = static_cast<uint8_t>(*v);
  } else {
    patchNameError(dest, loc);
    return;
  }
  if (t.size() == 4) {
    auto amount = number(t[3], loc, "route amount", 0, 255);
    if (!amount) return;
    route.amount = static_cast<uint8_t>(*amount);
  }
  // The route count is a single byte in the patch header. Testing before the push admits the 255th
  // route and refuses the 256th.
  if (patch.desc.routes.size() == 255) {
    diag_.error(loc, "a patch holds at most 255 routes");
    return;
  }
  patch.desc.routes.push_back(route);
}

// Handles a step, a length or a position with its events. A repeated step or length replaces the
// earlier one, while events accumulate in source order.
void Parser::patternLine(const Tokens& t, Loc loc) {
  PatternDef& pattern = ast_.patterns[current_];
  const std::string& k = t[0].text;
  if (k == "step") {
    if (!expectCount(t, 2, loc, "step <ticks> or step <fraction of a whole note>, e.g. step 1/16")) return;
    const std::string& v = t[1].text;
    const size_t slash = v.find('/');
    StepSpec step;
    step.loc = loc;
    // Without a slash the step is a tick count: 24 gives num 24 and den keeps its default. 1/16
    // gives num 1 and den 16.
    if (slash == std::string::npos) {
      auto n = number(t[1], loc, "step", 1, kMaxTick);
      if (!n) return;
      step.num = *n;
    } else {
      const std::string a = v.substr(0, slash), b = v.substr(slash + 1);
      // The digit tests come first because std::stoull throws on text that is not a number. Zero
      // is refused on both sides, and so is a second slash, as in 1/2/4, since the text after the
      // first one is not a number.
      if (!isUnsigned(a) || !isUnsigned(b) || std::stoull(a) == 0 || std::stoull(b) == 0 ||
          std::stoull(a) > 1000000 || std::stoull(b) > 1000000) {
        diag_.error(loc, "a step is a tick count (24) or a note value (1/16), not " + code(v));
        return;
      }
      step.num = std::stoull(a);
      step.den = std::stoull(b);
    }
    pattern.step = step;
  } else if (k == "length") {
    if (!expectCount(t, 2, loc, "length <steps>")) return;
    if (auto n = number(t[1], loc, "pattern length", 0, kMaxTick)) pattern.length = *n;
  } else if (isUnsigned(k)) {
    const uint64_t pos = std::stoull(k);
    size_t i = 1;
    if (i == t.size()) {
      diag_.error(loc, "nothing after the position: write e.g. " + k + " C4 100 2");
      return;
    }
    // Splits the line at unquoted commas, and every event gets the same position. In 0 C4 100 2 ,
    // E4 100 2 the first event is tokens 1 to 3 and the second 5 to 7. If an event fails, those
    // before it stay in the pattern and the rest of the line is dropped.
    while (i < t.size()) {
      size_t j = i;
      while (j < t.size() && !(t[j].text == "," && !t[j].quoted)) ++j;
      if (j == i) {
        diag_.error(loc, "empty event between commas");
        return;
      }
      EventSpec e;
      e.pos = pos;
      e.loc = loc;
      if (!event(t, i, j, loc, e)) return;
      pattern.events.push_back(e);
      i = j + 1;
      // A trailing comma puts i at the end of the tokens, so the loop stops without seeing an
      // empty event; it has to be reported here.
      if (j + 1 == t.size()) diag_.error(loc, "a comma must be followed by another event");
    }
  } else if (isSigned(k)) {
    diag_.error(loc, "a position counts steps from the pattern's start and cannot be negative");
  } else {
    diag_.error(loc, "a pattern line starts with a position in steps (e.g. 0 C4 100 2), `step`, `length` or `end`, "
                     "not " + code(k));
  }
}

// One event in tokens [i, j).
bool Parser::event(const Tokens& t, size_t i, size_t j, Loc loc, EventSpec& e) {
  const std::string& k = t[i].text;
  const size_t n = j - i;
  auto usage = [&](const std::string& u) {
    diag_.error(loc, (n == 1 ? "incomplete event: write " : "unexpected " + code(t[std::min(j, i + 2) - 1].text) +
                                                                ": write ") + u);
    return false;
  };
  if (k == "program") {
    if (n != 2) return usage("program <0..127>");
    auto v = number(t[i + 1], loc, "program", 0, 127);
    if (!v) return false;
    e.kind = EventKind::Program;
    e.a = static_cast<int>(*v);
    return true;
  }
  if (k.starts_with("cc")) {
    const std::string num = k.substr(2);
    if (!isUnsigned(num) || std::stoull(num) < 1 || std::stoull(num) > 7) {
      diag_.error(loc, "only controllers cc1 to cc7 exist, not " + code(k));
      return false;
    }
    if (n != 2) return usage(k + " <0..127>");
    auto v = number(t[i + 1], loc, "controller value", 0, 127);
    if (!v) return false;
    e.kind = EventKind::Controller;
    // The controller number is kept as written, 1 to 7, not as an index from 0.
    e.a = static_cast<int>(std::stoull(num));
    e.b = static_cast<int>(*v);
    return true;
  }
  if (k == "bend") {
    if (n != 2) return usage("bend <0..16383> (8192 is the centre)");
    // The range is 14 bits: 16383 is 2^14 - 1, and 8192 is half of 2^14.
    auto v = number(t[i + 1], loc, "bend", 0, 16383);
    if (!v) return false;
    e.kind = EventKind::Bend;
    e.a = static_cast<int>(*v);
    return true;
  }
  if (k == "tempo") {
    e.kind = EventKind::Tempo;
    // tempoArgs takes a start index but no end, so the event's tokens are copied out to keep it
    // from reading into the next event on the line.
    const Tokens sub(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(j));
    return tempoArgs(sub, 1, loc, e, false);
  }
  auto key = parseKeyName(k);
  if (!key) {
    if (isUnsigned(k)) {
      diag_.error(loc, "key " + k + " is out of range: 0 to 127");
    } else {
      diag_.error(loc, code(k) + " is not an event: write a note (C4 100 2, F#3 off), program, cc1..cc7, bend "
                                   "or tempo");
    }
    return false;
  }
  if (n < 2 || n > 3) return usage(k + " <velocity 0..127 | off> [<length in steps>]");
  e.kind = EventKind::Note;
  e.a = *key;
  if (t[i + 1].text == "off") {
    // The word off and a velocity of 0 both store 0, so the length test below refuses C4 off 2 and
    // C4 0 2 alike.
    e.b = 0;
  } else {
    auto v = number(t[i + 1], loc, "velocity", 0, 127);
    if (!v) return false;
    e.b = static_cast<int>(*v);
  }
  if (n == 3) {
    if (e.b == 0) {
      diag_.error(loc, "a note-off (velocity 0) takes no length");
      return false;
    }
    auto len = number(t[i + 2], loc, "note length", 1, kMaxTick);
    if (!len) return false;
    e.length = *len;
  }
  return true;
}

void Parser::orderLine(const Tokens& t, Loc loc) {
  if (!t.empty() && t[0].text == "section" && !t[0].quoted) {
    if (t.size() != 2 || !t[1].quoted || t[1].text.empty()) {
      diag_.error(loc, "a section mark is `section \"name\"`, one quoted name");
      return;
    }
    // The mark stores the number of rows accepted so far, which is the index of the next row. A
    // section before the first row gets 0; one after the last row points just past the end.
    ast_.sections.push_back({t[1].text, ast_.order.size(), loc});
    return;
  }
  OrderRow row;
  row.loc = loc;
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string& item = t[i].text;
    // A repeat counts only as the last token and only after at least one item: 1:bass x4 repeats
    // four times, while x4 alone falls through to the item error.
    if (i + 1 == t.size() && i > 0 && item.size() > 1 && item[0] == 'x' && isUnsigned(item.substr(1))) {
      row.repeat = std::stoull(item.substr(1));
      if (row.repeat == 0 || row.repeat > 100000) {
        diag_.error(loc, "a row repeats 1 to 100000 times");
        return;
      }
      break;
    }
    const size_t colon = item.find(':');
    if (colon == std::string::npos || t[i].quoted) {
      diag_.error(loc, "an order row lists channel:pattern items (e.g. 1:bass 10:drums), optionally ending with "
                       "x<repeats>; " + code(item) + " is neither");
      return;
    }
    const std::string ch = item.substr(0, colon);
    if (!isUnsigned(ch) || std::stoull(ch) < 1 || std::stoull(ch) > 16) {
      diag_.error(loc, "channel " + code(ch) + " in " + code(item) + " must be 1 to 16");
      return;
    }
    // Channels are written from 1 but stored from 0, so 10:drums becomes channel 9 with pattern
    // drums. The name is kept as text and not looked up here.
    row.items.push_back({static_cast<int>(std::stoull(ch)) - 1, item.substr(colon + 1), loc});
  }
  // The row is added only when the whole line has parsed, so one bad item drops all of it.
  ast_.order.push_back(std::move(row));
}

void Parser::bytesLine(const Tokens& t, Loc loc) {
  // Lines of one block append to the same vector, so line breaks in the text carry no meaning.
  std::vector<uint8_t>& bytes = ast_.rawBlocks[rawBlockNames()[current_]];
  for (const Token& tok : t) {
    const std::string& s = tok.text;
    bool hex = !tok.quoted && s.size() % 2 == 0;
    // The cast matters: std::isxdigit is undefined for a negative char, which a non-ASCII byte can
    // be.
    for (char c : s) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) {
      diag_.error(loc, "a `bytes` block holds hex bytes, two digits each (e.g. 00 7F FF), not " + code(s));
      return;
    }
    // Two digits reach at most 255, so the cast loses nothing: 007FFF appends 0, 127 and 255.
    // Tokens accepted before a bad one keep their bytes.
    for (size_t i = 0; i < s.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  }
}

}  // namespace songtext
