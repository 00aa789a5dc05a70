// `qelenc join [-y|-n] A.avi B.avi ... -o OUT.avi`: chunk files (coded with
// --start and --frames) put one after the other into one stream. They must
// agree in size, codec, level count and frame rate, and each must begin with
// a key frame, so that the joined stream decodes as a whole.
#pragma once

namespace qelenc_tool {

int JoinCommand(int argc, char **argv);

} // namespace qelenc_tool
