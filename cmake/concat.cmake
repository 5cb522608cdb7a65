# cmake -DOUT=file -DPARTS="a|b|c" -P concat.cmake: writes the parts, in
# order, into OUT (through a temporary file, so a failed run leaves no half).
string(REPLACE "|" ";" parts "${PARTS}")
set(text "")
foreach(part IN LISTS parts)
  file(READ "${part}" piece)
  string(APPEND text "${piece}")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
