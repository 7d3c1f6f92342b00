#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The form of the file of kept lines. Each record ends with CR LF. A record
// that begins with "]" says where the lines after it come from; any other
// record is a line, as in the upload file (a line never holds a "]": the
// lines are cut at it):
//   "]<n>"   the lines that follow, up to the next "]" record, came from
//            conversation n (a number from 1 up, new for every conversation
//            that kept a line);
//   "]-<n>"  conversation n has ended: its lines go up, also after a
//            restart, together and after the lines of the conversations
//            that had ended before it;
//   "]"      the lines that follow came from conversations that had ended,
//            in the order in which they go up.
// Lines before the first "]" record count as ended: a file of plain lines,
// as the program wrote it before conversations were noted, is sent whole.
// Conversations are numbered by the program, 0 standing for "ended". A file
// rewritten after an upload holds the ended lines first, in the upload
// file's form, then a block for each conversation still open.

// The lines of one execute of a conversation, to be appended.
std::string KeptBlockBytes(std::uint64_t conversation, const std::vector<std::string>& lines);

// The record that ends a conversation, to be appended.
std::string ConversationEndBytes(std::uint64_t conversation);

// What a start takes from the file: the lines of the conversations that had
// ended, in the order in which they go up: an ended line where it stands, a
// conversation's lines together where its end stands (so that no receipt
// goes up inside another). The lines of the others are dropped, as are the
// bytes after the last CR LF (a record whose writing was cut short). A "]"
// record of another form counts as "]", so the lines after it are kept
// rather than lost.
struct TKeptFile
{
    std::vector<std::string> Lines;
};
TKeptFile ReadKeptFile(std::string_view bytes);
