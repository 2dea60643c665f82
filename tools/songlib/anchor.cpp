// The song image writer, text format, MIDI import and decompiler live here.
namespace orl_songlib_anchor {}
