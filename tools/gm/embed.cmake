# Writes OUT, a C++ file defining kGmSongText and kGmDrumText from the song texts
# GM and DRUMS (as byte arrays, which every compiler takes at any length).
function(embed var path result)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  set(${result} "extern const char ${var}[] = {${bytes}0x00};\n" PARENT_SCOPE)
endfunction()
embed(kGmSongText ${GM} gm)
embed(kGmDrumText ${DRUMS} drums)
file(WRITE ${OUT}.tmp "// Generated from tools/gm by tools/gm/embed.cmake; edit the song texts instead.\n${gm}${drums}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
