// Area selection: the caller's boards, 28 to a screen in two columns with running display
// numbers, toggled by typed numbers, lists and ranges.
#pragma once

#include <functional>
#include <string_view>

#include "door/session/session_context.h"

namespace brivo {

// Splits a typed list ("3,5-7", "12 14", "5 - 7") and calls toggle(n) for every number it
// names, ranges first: the word just before a "-" (not at the very start) and the word just
// after it give the range; the remaining words are single numbers. Words convert with
// StrToInt (0 when not a number).
void ForEachListedNumber(std::string_view input, const std::function<void(int)>& toggle);

// The whole dialogue; updates Selected and the record's area bits.
void SelectAreas(Session& s);

// Adds board b to the caller's selection or drops it, as the dialogue does, for an
// offline reader's configuration: only a board he is offered (one with an area number) is
// added. Updates Selected and the record's area bit; true when the selection changed.
bool SetAreaSelected(BoardTable& boards, UserDoorRecord& record, int b, bool on);

}  // namespace brivo
