#include "embedding/embedding_state.h"

namespace embedding {
namespace {

constinit EmbeddingState state;

}  // namespace

EmbeddingState& State() { return state; }

}  // namespace embedding
