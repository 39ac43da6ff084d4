// Batch conversion of whole archives (placeholder until the batch tool lands).
#pragma once
