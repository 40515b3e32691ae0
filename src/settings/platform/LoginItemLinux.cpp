// Linux login item: filled in with the settings store.
