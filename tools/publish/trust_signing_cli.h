#pragma once

namespace velmora {

/// velmora-publish root init|rotate RELEASE_DIR …: writes the publisher's next root,
/// RELEASE_DIR/root.N.json and a copy as root.json, signed with the keys given (--sign), and
/// refuses one that installers would not take from the root before it.
int root_command(int argc, char** argv);

/// velmora-publish timestamp --key KEY_FILE RELEASE_DIR [--hours H]: the online step, writes
/// RELEASE_DIR/timestamp.json naming the release index as it stands.
int timestamp_command(int argc, char** argv);

}  // namespace velmora
