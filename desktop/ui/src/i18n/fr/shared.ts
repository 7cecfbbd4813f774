export const shared: Record<string, string> = {};
