// The letter on the profile's round mark: the name's first, or "?" for a
// profile without a name.
export const avatarLetter = (displayName: string | undefined): string => (displayName || "?").slice(0, 1).toUpperCase();
