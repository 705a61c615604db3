#pragma once

namespace velmora {

/// velmora-publish keygen KEY_FILE: writes a new private key to KEY_FILE (mode 0600, never
/// over an existing file) and its public key to KEY_FILE.pub.
int keygen_command(int argc, char** argv);

/// velmora-publish sign --key KEY_FILE RELEASE_DIR --expires DAYS [--release N]: writes
/// RELEASE_DIR/release.sig.json for the documents as they stand.
int sign_command(int argc, char** argv);

}  // namespace velmora
