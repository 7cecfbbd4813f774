export const settled: Record<string, string> = {};
