// The languages the page speaks, and the one a stored choice names: on its
// own, without the message tables, for the first screen painted before the
// page's script runs.
export type Locale = "en" | "th";

export const localeOf = (l: string): Locale => (l === "th" ? "th" : "en");
