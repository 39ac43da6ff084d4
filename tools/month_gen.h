// Writes realistic, valid month files of 200-column observation records (placeholder).
#pragma once
