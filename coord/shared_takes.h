// Takes whose answer never came. A line that takes a message from a shared queue records
// it as held, with a token of that take, in the same script that removes it from its
// queue. When the connection breaks before the answer arrives, the take may or may not
// have been carried out; before the line's next take, a held message that still carries
// the token of the unanswered take goes back to the front of its queue, so that it is
// neither lost nor taken twice.
#pragma once

#include <string>

namespace coord {

class SharedCoord;

// The token of a new take by line.
std::string BeginTake(SharedCoord& coord, int line);
// The take of token got no answer.
void TakeUnanswered(SharedCoord& coord, int line, const std::string& token);
// Before a take by line: gives back what an unanswered take of the line took.
void SettleTakes(SharedCoord& coord, int line);

}  // namespace coord
